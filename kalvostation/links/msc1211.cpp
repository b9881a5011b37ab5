#include "kalvostation/links/msc1211.h"

#include "common/textforms.h"

#include <cmath>

namespace links::msc1211 {

namespace {
// Linear calibration of the pressure sensor on field 1, in bar.
constexpr double PressureGain = 3.217430763;
constexpr double PressureOffset = 1.480525224;
} // namespace

bool hasAllFields(const QString &line) {
  return line.count(QLatin1Char(';')) >= MinFields - 1;
}

Reading readLine(const QString &line) {
  const qsizetype sep0 = line.indexOf(QLatin1Char(';'));
  const qsizetype end0 = sep0 < 0 ? line.size() : sep0;
  double f0 = lab::leadingNumber(line.left(end0));
  double f1 = 0;
  if (sep0 >= 0) {
    const qsizetype sep1 = line.indexOf(QLatin1Char(';'), sep0 + 1);
    const qsizetype end1 = sep1 < 0 ? line.size() : sep1;
    f1 = lab::leadingNumber(line.mid(sep0 + 1, end1 - sep0 - 1));
  }
  Reading r;
  r.mscValue0 = lab::roundHalfEven(std::fabs(f0 * 1000), 2);
  r.pGesamt = lab::roundHalfEven(f1 * PressureGain - PressureOffset, 3);
  return r;
}

} // namespace links::msc1211
