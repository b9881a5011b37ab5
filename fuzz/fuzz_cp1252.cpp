// The code page both ways: any bytes decode and encode back unchanged, and
// any text encodes to one byte per character.
#include "common/cp1252.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data),
                         static_cast<qsizetype>(size));
  const QString text = lab::fromCp1252(bytes);
  FUZZ_CHECK(text.size() == bytes.size());
  FUZZ_CHECK(lab::toCp1252(text) == bytes);

  const QString utf16(reinterpret_cast<const QChar *>(data),
                      static_cast<qsizetype>(size / 2));
  qsizetype characters = 0;
  for (qsizetype i = 0; i < utf16.size(); ++i, ++characters)
    if (utf16[i].isHighSurrogate() && i + 1 < utf16.size() &&
        utf16[i + 1].isLowSurrogate())
      ++i;
  FUZZ_CHECK(lab::toCp1252(utf16).size() == characters);
  return 0;
}
