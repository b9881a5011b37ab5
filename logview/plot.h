#pragma once
// The curves of a measurement log over clock time, drawn with QPainter on
// any paint device: the window, a PNG image or an SVG file. Dense data is
// reduced to what a pixel column can show (the lowest and the highest
// value of each column), so a 24-hour log draws as fast as a short one.

#include "logview/logevents.h"
#include "logview/logreader.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QString>
#include <array>
#include <optional>
#include <vector>

class QPainter;

namespace logview {

struct CurveStyle {
  QString name; // as the legend and the readout show it
  QColor colour;
};
const std::array<CurveStyle, ColumnCount> &curveStyles();

// One unbroken piece of a curve in data units (x: seconds as in
// LogData::time, y: the value). Values that are not numbers break a curve.
using Polyline = std::vector<QPointF>;

// The samples of one column between t0 and t1 as at most two points per
// pixel column (of `columns` across): each column's lowest and highest
// value, in the order they were logged, at the times they were logged.
// Sparse data comes back sample by sample. The curve runs on to the edges:
// with ascending times the first and last points are where the lines to
// the neighbours outside cross t0 and t1.
std::vector<Polyline> decimate(const std::vector<double> &time,
                               const std::vector<double> &values,
                               bool ascending, double t0, double t1,
                               int columns);

enum class AxisMode {
  OwnAxes,   // each curve its own value axis, in its colour
  Normalised // all curves 0 to 100 % of their range in view
};

// What is shown of a log and how; the window, the exports and the
// benchmark draw through it.
class PlotView {
public:
  void setData(const LogData *data, const QString &title);
  const LogData *data() const { return data_; }

  std::array<bool, ColumnCount> shown{true, true, true, true, true};
  // The instruments' outages, shaded behind the curves with their names.
  std::vector<ShadedSpan> shaded;
  AxisMode axisMode = AxisMode::OwnAxes;

  // The time range in view. While nothing was zoomed or panned the view
  // is the whole log and grows with it.
  double viewStart() const;
  double viewEnd() const;
  bool showsAll() const { return showsAll_; }
  void resetView() { showsAll_ = true; }
  void setView(double t0, double t1);
  // factor < 1 zooms in; the time at `around` keeps its place.
  void zoom(double factor, double around);
  void pan(double seconds);

  // The area the curves are drawn in, inside `bounds`.
  QRect plotArea(const QRect &bounds) const;
  double timeAt(const QRect &bounds, double x) const;
  double xAt(const QRect &bounds, double t) const;

  void render(QPainter &p, const QRect &bounds) const;

  // The line nearest to time t, empty without data.
  std::optional<std::size_t> lineAt(double t) const;

private:
  std::pair<double, double> extent() const; // first and last time
  int axesShown() const;

  const LogData *data_ = nullptr;
  QString title_;
  bool showsAll_ = true;
  double start_ = 0, end_ = 0;
};

// "hh:mm:ss" of a time as LogData has it; a time in a later day than the
// first gets "(+n)".
QString clockText(double seconds, bool withSeconds = true);

} // namespace logview
