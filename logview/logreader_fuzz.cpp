// libFuzzer target: any bytes, whole or in two feeds, read without a crash
// and with the same result either way.
#include "logview/logreader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  logview::readLog(bytes);
  logview::LogReader whole, split;
  whole.feed(bytes);
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  split.feed(bytes.substr(0, cut));
  split.feed(bytes.substr(cut));
  if (split.data().time != whole.data().time ||
      split.errorLine() != whole.errorLine())
    std::abort();
  return 0;
}
