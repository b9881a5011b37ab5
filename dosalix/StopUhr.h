#pragma once
// The station's clock reading for the stopwatch and the bubble timings.

#include "common/clock.h"

#include <QDateTime>

namespace dosalix {

// Seconds into the current hour with millisecond resolution:
// ((minute * 60 + second) * 1000 + millisecond) / 1000, 0 to 3599.999.
double ZeitLesen(const lab::Clock &clock);

// Seconds from start to end on the full clock, so a stopwatch that runs
// across a full hour (or midnight) keeps counting instead of jumping back
// by 3600 as the reading within the hour does.
double elapsedSeconds(const QDateTime &start, const QDateTime &end);

} // namespace dosalix
