#include "kalvostation/charts/process.h"

#include "common/textforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace charts {

std::optional<std::int16_t> valueToY(double value, double fullScale,
                                     int height) {
  if (!std::isfinite(value) || !std::isfinite(fullScale) || fullScale <= 0 ||
      height < 1)
    return std::nullopt;
  const double bottom = height - 1;
  const double fraction = std::clamp(value / fullScale, 0.0, 1.0);
  return static_cast<std::int16_t>(
      lab::roundHalfEven(bottom - fraction * bottom));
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

} // namespace charts
