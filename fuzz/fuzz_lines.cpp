// The five instrument line readers on any line: no crash, no undefined
// behaviour, and the values stay in the ranges their callers rely on.
// Which reader runs is chosen at build time (FUZZ_READER).
#include "fuzzcheck.h"
#include "kalvostation/links/adam.h"
#include "kalvostation/links/cori.h"
#include "kalvostation/links/hnp.h"
#include "kalvostation/links/msc1211.h"
#include "kalvostation/links/waage.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const QString line = fuzzcheck::wireText(data, size);
#if FUZZ_READER == 1
  const double v = links::adam::answerValue(line);
  (void)v;
#elif FUZZ_READER == 2
  for (int due = 0; due <= links::hnp::AnswersPerPoll; ++due) {
    const links::hnp::Reading r = links::hnp::readAnswers(line, due);
    FUZZ_CHECK(r.answersDue >= 0 && r.answersDue <= links::hnp::AnswersPerPoll);
  }
  (void)links::hnp::fieldValue(line);
#elif FUZZ_READER == 3
  const QStringView field = links::cori::measureField(line);
  FUZZ_CHECK(field.size() <= 4);
  const auto raw = links::cori::HexInDez(line);
  if (raw)
    FUZZ_CHECK(*raw >= 0 && *raw <= 65535);
  if (!links::cori::hasReadableMeasure(line))
    FUZZ_CHECK(!raw);
  const double flow = links::cori::FlowMasseCORI(raw);
  FUZZ_CHECK(std::isfinite(flow));
#elif FUZZ_READER == 4
  (void)links::msc1211::hasAllFields(line);
  const links::msc1211::Reading r = links::msc1211::readLine(line);
  (void)r;
#elif FUZZ_READER == 5
  const links::waage::Reading r = links::waage::readLine(line);
  FUZZ_CHECK(r.marker.size() <= 1);
#else
#error "FUZZ_READER names no reader"
#endif
  return 0;
}
