// TMCL: any reply text read into the reply record, and any command built
// into a frame. A frame carries its checksum and reads back byte for byte.
#include "fuzzcheck.h"
#include "tmcl/tmcl.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  {
    tmcl::Antwort antwort{};
    (void)tmcl::readReply(fuzzcheck::wireText(data, size), antwort);
    (void)tmcl::decodedValue(antwort);
  }
  FuzzedDataProvider in(data, size);
  const int cmd = in.ConsumeIntegral<int>();
  const int type = in.ConsumeIntegral<int>();
  const int motor = in.ConsumeIntegral<int>();
  const std::int32_t value = in.ConsumeIntegral<std::int32_t>();
  const tmcl::Frame frame = tmcl::buildFrame(cmd, type, motor, value);
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i)
    sum += frame[i];
  FUZZ_CHECK(frame[8] == (sum & 0xFF));
  const QString text = tmcl::frameText(frame);
  FUZZ_CHECK(text.size() == 9);
  // Read as a reply, the record holds the first eight bytes at 1 to 8,
  // and the value decodes as it was sent.
  tmcl::Antwort back{};
  FUZZ_CHECK(tmcl::readReply(text, back));
  for (std::size_t i = 0; i < 8; ++i)
    FUZZ_CHECK(back[i + 1] == frame[i]);
  FUZZ_CHECK(tmcl::decodedValue(back) == value);
  (void)tmcl::commandName(cmd);
  return 0;
}
