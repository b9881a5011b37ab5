// The five instrument line readers on any line: no crash, no undefined
// behaviour, the values stay in the ranges their callers rely on, and a
// line read again gives the same value.
// Which reader runs is chosen at build time (FUZZ_READER).
#include "fuzzcheck.h"
#include "kalvostation/links/adam.h"
#include "kalvostation/links/cori.h"
#include "kalvostation/links/hnp.h"
#include "kalvostation/links/msc1211.h"
#include "kalvostation/links/waage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {
// The same double, bit for bit: a second read must not even change the
// sign of a zero.
[[maybe_unused]] bool same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A value rounded to `decimals` places, as far as a double holds them:
// from 2^53 on every double is a whole number.
[[maybe_unused]] bool hasDecimals(double v, int decimals) {
  if (!std::isfinite(v) || std::fabs(v) >= 9007199254740992.0)
    return true;
  const double scaled = v * std::pow(10.0, decimals);
  return std::fabs(scaled - std::nearbyint(scaled)) <=
         1e-6 * std::max(1.0, std::fabs(scaled));
}

[[maybe_unused]] bool holdsAny(const QString &text,
                               std::string_view characters) {
  for (const QChar c : text)
    if (c.unicode() < 0x80 &&
        characters.find(c.toLatin1()) != std::string_view::npos)
      return true;
  return false;
}

// Another line to read in between: what a reader keeps between calls must
// not change the next value.
[[maybe_unused]] QString otherLine(const QString &line) {
  return line.mid(line.size() / 2) + QStringLiteral("-7.5;1E3");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const QString line = fuzzcheck::wireText(data, size);
#if FUZZ_READER == 1
  // The value stands in the seven characters after the first: nothing else
  // of the line changes it, seven characters without an exponent hold at
  // most seven digits, and without a digit the value is 0.
  const double v = links::adam::answerValue(line);
  FUZZ_CHECK(!std::isnan(v));
  const QString field = line.mid(1, 7);
  if (!holdsAny(field, "eEdD"))
    FUZZ_CHECK(std::fabs(v) <= 9999999);
  if (!holdsAny(field, "0123456789"))
    FUZZ_CHECK(v == 0);
  const QString after = field.size() == 7 ? QStringLiteral("9E9\r") : QString();
  FUZZ_CHECK(
      same(links::adam::answerValue(QLatin1Char('>') + field + after), v));
  (void)links::adam::answerValue(otherLine(line));
  FUZZ_CHECK(same(links::adam::answerValue(line), v));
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
  // Fields 0 and 1 alone give the reading: the first as a magnitude with
  // two decimals, the second as a pressure with three.
  (void)links::msc1211::hasAllFields(line);
  const links::msc1211::Reading r = links::msc1211::readLine(line);
  FUZZ_CHECK(!std::isnan(r.mscValue0) && r.mscValue0 >= 0);
  FUZZ_CHECK(!std::isnan(r.pGesamt));
  FUZZ_CHECK(hasDecimals(r.mscValue0, 2) && hasDecimals(r.pGesamt, 3));
  const qsizetype sep0 = line.indexOf(QLatin1Char(';'));
  const qsizetype sep1 =
      sep0 < 0 ? -1 : line.indexOf(QLatin1Char(';'), sep0 + 1);
  // A missing field 1 reads as 0.
  const QString firstTwo = sep0 < 0   ? line + QStringLiteral(";0")
                           : sep1 < 0 ? line
                                      : line.left(sep1);
  const links::msc1211::Reading alone =
      links::msc1211::readLine(firstTwo + QStringLiteral(";9;-9;1E9;x"));
  FUZZ_CHECK(same(alone.mscValue0, r.mscValue0) &&
             same(alone.pGesamt, r.pGesamt));
  (void)links::msc1211::readLine(otherLine(line));
  const links::msc1211::Reading again = links::msc1211::readLine(line);
  FUZZ_CHECK(same(again.mscValue0, r.mscValue0) &&
             same(again.pGesamt, r.pGesamt));
#elif FUZZ_READER == 5
  const links::waage::Reading r = links::waage::readLine(line);
  FUZZ_CHECK(r.marker.size() <= 1);
#else
#error "FUZZ_READER names no reader"
#endif
  return 0;
}
