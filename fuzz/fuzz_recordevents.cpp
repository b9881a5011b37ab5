// The record's events file reader on any bytes: no crash, no undefined
// behaviour; every event read is written back in the station's form and
// read again as the same event; spans and dates come out of any events.
#include "common/recordevents.h"
#include "fuzzcheck.h"

#include <QTime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  namespace ev = lab::events;
  const QByteArray bytes(reinterpret_cast<const char *>(data),
                         static_cast<qsizetype>(size));
  const ev::ReadEvents read = ev::readEvents(bytes);
  FUZZ_CHECK((read.badLine == 0) == read.problem.isEmpty());
  for (const ev::Event &e : read.events) {
    FUZZ_CHECK(e.at.isValid() && e.line >= 1 && !e.kind.isEmpty());
    const std::optional<ev::Event> back = ev::parseLine(ev::formatLine(e));
    FUZZ_CHECK(back && *back == e);
    FUZZ_CHECK(back->at.offsetFromUtc() == e.at.offsetFromUtc());
  }
  for (const ev::Span &s : ev::spans(read.events))
    FUZZ_CHECK(s.to.has_value() || s.toLine == 0);
  for (qint64 line : {1, 2, 100})
    if (const auto d = ev::lineDateTime(read.events, line, QTime(12, 0)))
      FUZZ_CHECK(d->isValid());
  return 0;
}
