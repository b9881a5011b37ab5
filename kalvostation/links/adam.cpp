#include "kalvostation/links/adam.h"

#include "common/textforms.h"

#include <array>

namespace links::adam {

namespace {
// Built once: a tick then only copies a shared string.
const std::array<QString, 8> &requests() {
  static const std::array<QString, 8> texts = [] {
    std::array<QString, 8> t;
    for (int ch = 0; ch < 8; ++ch)
      t[ch] = QStringLiteral("#02%1\r").arg(ch);
    return t;
  }();
  return texts;
}
} // namespace

QString channelRequest(int channel) {
  if (channel < 0 || channel > 7)
    return {};
  return requests()[static_cast<std::size_t>(channel)];
}

ScanTick scanTick(std::int16_t counter) {
  // Any value outside the scan (never reached in operation) restarts it.
  const int next = counter + 1;
  if (next >= 1 && next <= LastChannelStep)
    return {static_cast<std::int16_t>(next), channelRequest(next - 1)};
  return {0, {}};
}

double answerValue(const QString &line) {
  return lab::leadingNumber(line.mid(1, 7));
}

} // namespace links::adam
