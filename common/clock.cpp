#include "common/clock.h"

namespace lab {

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

qint64 SystemClock::epochMs() const {
  return QDateTime::currentMSecsSinceEpoch();
}

SystemClock &SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

} // namespace lab
