#include "dosalix/StopUhr.h"

namespace dosalix {

double ZeitLesen(const lab::Clock &clock) {
  const QTime t = clock.timeOfDay();
  const int ms = (t.minute() * 60 + t.second()) * 1000 + t.msec();
  return ms / 1000.0;
}

double elapsedSeconds(const QDateTime &start, const QDateTime &end) {
  return static_cast<double>(start.msecsTo(end)) / 1000.0;
}

} // namespace dosalix
