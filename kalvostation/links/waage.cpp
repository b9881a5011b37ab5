#include "kalvostation/links/waage.h"

#include "common/textforms.h"

#include <cmath>

namespace links::waage {

Reading readLine(const QString &line) {
  Reading r;
  r.mass = lab::leadingNumber(line.mid(2, 12));
  r.marker = line.mid(13, 1);
  r.stable = r.marker == QLatin1String("g");
  return r;
}

double massFlow(std::optional<double> masse, std::optional<double> masseAlt,
                int intervalMs) {
  if (intervalMs <= 0)
    return 0;
  const double change = masse.value_or(0.0) - masseAlt.value_or(0.0);
  return std::fabs(lab::roundHalfEven(change / intervalMs * 1e6, 0));
}

} // namespace links::waage
