#pragma once
// Process values on the strip charts: where a value lands on a chart, how
// several ticks make one pixel, and which time each column of an image
// stands for. Plain values and functions, so they are tested without the
// window.

#include "kalvostation/charts/graph.h"

#include <QLocale>
#include <QString>
#include <QTime>
#include <array>
#include <cstdint>
#include <optional>

namespace charts {

// The row of a value on a chart of the given height: 0 on the bottom row,
// fullScale on the top row, rounded half to even. A value beyond the scale
// stays on the edge it went past, so an operator sees it is off the scale.
// Empty for a value that is no number or a scale that is not positive.
std::optional<std::int16_t> valueToY(double value, double fullScale,
                                     int height);

// How far a process chart's scale reaches below 0: not at all (0 to full
// scale, as drawn until a value falls below 0), a third of the full scale
// (0 on the first quarter line), or the full scale (0 in the middle). It
// only grows while the view is on, so a trace drawn keeps its meaning.
enum class BelowZero { None, Third, Full };
// The value at the bottom row: 0, -fullScale / 3, -fullScale.
double bottomOf(BelowZero below, double fullScale);
// The reach that shows `value`, never less than `now`; values below the
// full reach stay on the bottom edge.
BelowZero belowZeroFor(double value, double fullScale, BelowZero now);
// As valueToY, on a scale from `bottom` (at most 0) to fullScale.
std::optional<std::int16_t> valueToY(double value, double bottom,
                                     double fullScale, int height);

// One chart's traces under time compression: every tick takes the present
// value of each trace; once a pixel is due each trace gives the mean of
// the values taken since the last pixel. A trace without a value yet
// gives none.
template <std::size_t N> class PixelAverager {
public:
  using Values = std::array<std::optional<double>, N>;

  // Takes this tick's values; true when ticksPerPixel ticks (at least 1)
  // have passed since the last pixel. The means are then ready and the
  // next tick starts a new pixel.
  bool addTick(const Values &values, int ticksPerPixel) {
    if (due_)
      reset();
    for (std::size_t i = 0; i < N; ++i) {
      if (values[i]) {
        sums_[i] += *values[i];
        ++counts_[i];
      }
    }
    ++ticks_;
    due_ = ticks_ >= (ticksPerPixel < 1 ? 1 : ticksPerPixel);
    return due_;
  }
  std::optional<double> mean(std::size_t i) const {
    if (i >= N || counts_[i] == 0)
      return std::nullopt;
    return sums_[i] / counts_[i];
  }
  int ticks() const { return ticks_; }
  void reset() {
    sums_.fill(0);
    counts_.fill(0);
    ticks_ = 0;
    due_ = false;
  }

private:
  std::array<double, N> sums_{};
  std::array<int, N> counts_{};
  int ticks_ = 0;
  bool due_ = false;
};

// The time of day at which each column of a chart's image was drawn,
// moving left with the image.
class ColumnTimes {
public:
  ColumnTimes() { clear(); }
  void clear();
  // The image moved one pixel left and the new column is drawn at now.
  void scroll(QTime now);
  // The oldest drawn column at or right of firstColumn.
  std::optional<QTime> oldestFrom(int firstColumn) const;
  std::optional<QTime> newest() const;

private:
  // Milliseconds since midnight; -1 where nothing was drawn.
  std::array<int, ImageWidth> msecs_;
};

// The time one grid division (50 pixels) spans when ticksPerPixel ticks of
// 100 ms make one pixel: "5 s/Div", "2,5 min/Div", "1,4 h/Div".
QString divisionText(int ticksPerPixel, const QLocale &locale = QLocale());

// The caption of scale label quarter (0 to 4) of a chart with this full
// scale: 0, 25 %, 50 %, 75 % and 100 % of it in the general number form.
QString scaleText(int quarter, double fullScale,
                  const QLocale &locale = QLocale());
// The same on a scale reaching below 0: quarter 0 is the bottom, each
// caption to one decimal ("-33,3", "0", "33,3", "66,7", "100"); as above
// when it does not reach below 0.
QString scaleText(int quarter, BelowZero below, double fullScale,
                  const QLocale &locale = QLocale());

} // namespace charts
