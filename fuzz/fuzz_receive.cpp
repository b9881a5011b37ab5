// The receive rule: chunks of any bytes appended to a link buffer. A
// buffer that waits for its line end never grows past its bound, and a
// buffer reported complete ends with the link's line end.
#include "fuzzcheck.h"
#include "kalvostation/links/lineassembly.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const links::LineEnd end =
      in.ConsumeBool() ? links::LineEnd::CR : links::LineEnd::CRLF;
  QString buffer, kept;
  while (in.remaining_bytes() > 0) {
    const std::string chunk =
        in.ConsumeRandomLengthString(2 * links::MaxBufferChars);
    const QString text =
        QString::fromLatin1(chunk.data(), static_cast<qsizetype>(chunk.size()));
    const bool complete = links::appendChunk(buffer, text, end);
    FUZZ_CHECK(complete == links::endsWithLineEnd(buffer, end));
    // Only text that cannot complete a line is bounded; a complete buffer
    // is parsed and emptied at once, whatever its length.
    FUZZ_CHECK(complete || buffer.size() <= links::MaxBufferChars);
    if (complete)
      buffer.clear(); // the link parses and empties it
    // The pressure board keeps its complete lines until it has enough.
    kept += text;
    links::dropOldestLines(kept);
    FUZZ_CHECK(kept.size() <= links::MaxBufferChars);
  }
  return 0;
}
