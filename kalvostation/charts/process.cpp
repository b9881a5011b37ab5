#include "kalvostation/charts/process.h"

#include "common/textforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace charts {

std::optional<std::int16_t> valueToY(double value, double fullScale,
                                     int height) {
  return valueToY(value, 0.0, fullScale, height);
}

std::optional<std::int16_t> valueToY(double value, double bottom,
                                     double fullScale, int height) {
  if (!std::isfinite(value) || !std::isfinite(fullScale) || fullScale <= 0 ||
      !std::isfinite(bottom) || bottom > 0 || height < 1)
    return std::nullopt;
  const double lowest = height - 1;
  // With the bottom at 0 this is value / fullScale exactly, as always.
  const double fraction =
      std::clamp((value - bottom) / (fullScale - bottom), 0.0, 1.0);
  return static_cast<std::int16_t>(
      lab::roundHalfEven(lowest - fraction * lowest));
}

double bottomOf(BelowZero below, double fullScale) {
  switch (below) {
  case BelowZero::None:
    break;
  case BelowZero::Third:
    return -fullScale / 3.0;
  case BelowZero::Full:
    return -fullScale;
  }
  return 0.0;
}

BelowZero belowZeroFor(double value, double fullScale, BelowZero now) {
  if (!std::isfinite(value) || !(value < 0) || fullScale <= 0)
    return now;
  const BelowZero needed = value >= bottomOf(BelowZero::Third, fullScale)
                               ? BelowZero::Third
                               : BelowZero::Full;
  return std::max(needed, now);
}

void ColumnTimes::clear() { msecs_.fill(-1); }

void ColumnTimes::scroll(QTime now) {
  std::memmove(msecs_.data(), msecs_.data() + 1,
               (ImageWidth - 1) * sizeof(int));
  // Column 649 is never drawn into; the new segment ends in column 648.
  msecs_[NewColumn] = now.isValid() ? now.msecsSinceStartOfDay() : -1;
  msecs_[ImageWidth - 1] = -1;
}

std::optional<QTime> ColumnTimes::oldestFrom(int firstColumn) const {
  for (int x = std::max(0, firstColumn); x < ImageWidth; ++x)
    if (msecs_[x] >= 0)
      return QTime::fromMSecsSinceStartOfDay(msecs_[x]);
  return std::nullopt;
}

std::optional<QTime> ColumnTimes::newest() const {
  if (msecs_[NewColumn] < 0)
    return std::nullopt;
  return QTime::fromMSecsSinceStartOfDay(msecs_[NewColumn]);
}

QString divisionText(int ticksPerPixel, const QLocale &locale) {
  const double seconds = std::max(1, ticksPerPixel) * 0.1 * MarkerEvery;
  if (seconds < 60)
    return lab::generalNumber(lab::roundHalfEven(seconds, 1), locale) +
           QStringLiteral(" s/Div");
  if (seconds < 3600)
    return lab::generalNumber(lab::roundHalfEven(seconds / 60, 1), locale) +
           QStringLiteral(" min/Div");
  return lab::generalNumber(lab::roundHalfEven(seconds / 3600, 1), locale) +
         QStringLiteral(" h/Div");
}

QString scaleText(int quarter, double fullScale, const QLocale &locale) {
  return lab::generalNumber(fullScale * quarter / 4.0, locale);
}

QString scaleText(int quarter, BelowZero below, double fullScale,
                  const QLocale &locale) {
  if (below == BelowZero::None)
    return scaleText(quarter, fullScale, locale);
  const double bottom = bottomOf(below, fullScale);
  const double v = bottom + (fullScale - bottom) * quarter / 4.0;
  return lab::generalNumber(lab::roundHalfEven(v, 1) + 0.0, locale);
}

} // namespace charts
