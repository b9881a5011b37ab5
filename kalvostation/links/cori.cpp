#include "kalvostation/links/cori.h"

#include "common/textforms.h"

namespace links::cori {

namespace {
int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9')
    return u - u'0';
  if (u >= u'A' && u <= u'F')
    return u - u'A' + 10;
  if (u >= u'a' && u <= u'f')
    return u - u'a' + 10;
  return -1;
}

// First measured value that the meter means as a negative reading.
constexpr double FirstNegative = 41942;
} // namespace

QStringView measureField(const QString &text) {
  QStringView t(text);
  while (!t.isEmpty() && t.back() == QLatin1Char(' '))
    t.chop(1);
  if (t.size() <= 11)
    return {};
  return t.mid(11, 4);
}

bool hasReadableMeasure(const QString &text) {
  for (QChar c : measureField(text))
    if (hexDigit(c) < 0)
      return false;
  return true;
}

std::optional<double> HexInDez(const QString &HexZahl) {
  const QStringView field = measureField(HexZahl);
  if (field.isEmpty())
    return std::nullopt;
  int value = 0;
  for (QChar c : field) {
    const int d = hexDigit(c);
    if (d < 0)
      return std::nullopt;
    value = value * 16 + d;
  }
  return static_cast<double>(value);
}

double FlowMasseCORI(std::optional<double> FlowAbs) {
  const double v = FlowAbs.value_or(0.0);
  double flow;
  if (v < FirstNegative)
    flow = v / 32000 * (200.0 / 60.0);
  else
    flow = ((v - 65535) / 23592) * 0.7373 * (200.0 / 3.0);
  return lab::roundHalfEven(flow, 3);
}

} // namespace links::cori
