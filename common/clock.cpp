#include "common/clock.h"

namespace lab {

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

SystemClock &SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

} // namespace lab
