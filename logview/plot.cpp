#include "logview/plot.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace logview {

namespace {

constexpr double MinSpan = 2.0; // seconds; the log has whole seconds
constexpr int AxisWidth = 62;
constexpr int TopMargin = 26, BottomMargin = 34, RightMargin = 16;

// A step of 1, 2 or 5 times a power of ten near span / wanted.
double niceStep(double span, double wanted) {
  const double raw = span / std::max(1.0, wanted);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * p)
      return m * p;
  return 10 * p;
}

double timeStep(double span, double wanted) {
  static constexpr double Steps[] = {1,    2,    5,     10,    15,    30,
                                     60,   120,  300,   600,   900,   1800,
                                     3600, 7200, 10800, 21600, 43200, 86400};
  const double raw = span / std::max(1.0, wanted);
  for (double s : Steps)
    if (raw <= s)
      return s;
  return std::ceil(raw / 86400) * 86400;
}

// Numbers on the axes in the user's regional form, without grouping, with
// as many decimals as the step needs.
QString axisNumber(double v, double step) {
  static const QLocale locale = [] {
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
  }();
  const int decimals =
      std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 9);
  if (std::abs(v) < step * 1e-9)
    v = 0;
  return locale.toString(v, 'f', decimals);
}

struct Range {
  double lo = 0, hi = 0;
};

// The value range a curve's axis shows: what is in view with a little
// room above and below; a flat curve gets room of its own.
Range valueRange(const std::vector<Polyline> &lines) {
  double lo = INFINITY, hi = -INFINITY;
  for (const Polyline &l : lines)
    for (const QPointF &p : l) {
      lo = std::min(lo, p.y());
      hi = std::max(hi, p.y());
    }
  if (!(lo <= hi))
    return {0, 1};
  if (hi - lo < 1e-12 * std::max(1.0, std::abs(hi))) {
    const double room = std::max(1.0, std::abs(hi) * 0.05);
    return {lo - room, hi + room};
  }
  const double pad = (hi - lo) * 0.05;
  return {lo - pad, hi + pad};
}

// The painter's target when the curves can be set into its pixels
// directly: an image of 32-bit pixels, no rotation or shear.
QImage *directTarget(QPainter &p) {
  QPaintDevice *d = p.device();
  if (!d || d->devType() != QInternal::Image ||
      p.deviceTransform().type() > QTransform::TxScale)
    return nullptr;
  auto *image = static_cast<QImage *>(d);
  const QImage::Format f = image->format();
  if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
      f != QImage::Format_ARGB32_Premultiplied)
    return nullptr;
  return image;
}

// A one-pixel line through the points, straight into the image. A reduced
// 24-hour curve is mostly steep strokes a pixel column or two wide, which
// QPainter's general line drawing handles slowly; here every line is set
// as one vertical run of pixels per column it crosses. Points are in
// device pixels; `clip` bounds every pixel set.
void setPolyline(QImage &image, const QPolygonF &poly, QRgb colour,
                 const QRect &clip) {
  // One detach and one address for the whole line, not one per pixel.
  uchar *const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const auto run = [&](int x, int ya, int yb) {
    if (x < clip.left() || x > clip.right())
      return;
    const int top = std::max(std::min(ya, yb), clip.top());
    const int bottom = std::min(std::max(ya, yb), clip.bottom());
    for (int y = top; y <= bottom; ++y)
      reinterpret_cast<QRgb *>(bits + y * stride)[x] = colour;
  };
  // n / d rounded to the nearest integer, d > 0.
  const auto divRound = [](long long n, long long d) {
    return static_cast<int>(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
  };
  const qsizetype n = poly.size();
  if (n == 1)
    run(static_cast<int>(std::floor(poly[0].x())),
        static_cast<int>(std::floor(poly[0].y())),
        static_cast<int>(std::floor(poly[0].y())));
  for (qsizetype i = 0; i + 1 < n; ++i) {
    const int x0 = static_cast<int>(std::floor(poly[i].x())),
              y0 = static_cast<int>(std::floor(poly[i].y()));
    const int x1 = static_cast<int>(std::floor(poly[i + 1].x())),
              y1 = static_cast<int>(std::floor(poly[i + 1].y()));
    const int dx = std::abs(x1 - x0), sx = x1 >= x0 ? 1 : -1;
    const long long dy = y1 - y0;
    if (dx == 0) {
      run(x0, y0, y1);
      continue;
    }
    // Column j holds the rows the line passes between j - 1/2 and
    // j + 1/2 (the ends at the end points).
    for (int j = 0; j <= dx; ++j) {
      const int from = j == 0 ? y0 : y0 + divRound(dy * (2 * j - 1), 2LL * dx);
      const int to = j == dx ? y1 : y0 + divRound(dy * (2 * j + 1), 2LL * dx);
      run(x0 + sx * j, from, to);
    }
  }
}

} // namespace

const std::array<CurveStyle, ColumnCount> &curveStyles() {
  static const std::array<CurveStyle, ColumnCount> styles = {{
      {QStringLiteral("Masse [g]"), QColor(0, 90, 200)},
      {QStringLiteral("MSC1211_Wert0"), QColor(200, 40, 40)},
      {QStringLiteral("P_System [bar]"), QColor(20, 150, 60)},
      {QStringLiteral("CORI_Flow"), QColor(230, 130, 0)},
      {QStringLiteral("Drehzahl_Ist [1/min]"), QColor(130, 50, 170)},
  }};
  return styles;
}

std::vector<Polyline> decimate(const std::vector<double> &time,
                               const std::vector<double> &values,
                               bool ascending, double t0, double t1,
                               int columns) {
  std::vector<Polyline> out;
  const std::size_t n = std::min(time.size(), values.size());
  if (n == 0 || columns <= 0 || !(t1 > t0))
    return out;
  std::size_t first = 0, last = n; // samples in view: [first, last)
  if (ascending) {
    first = std::lower_bound(time.begin(), time.begin() + n, t0) - time.begin();
    last = std::upper_bound(time.begin(), time.begin() + n, t1) - time.begin();
  }
  const double scale = columns / (t1 - t0);
  Polyline current;
  current.reserve(std::min<std::size_t>(last - first, 2 * columns) + 4);
  const auto close = [&] {
    if (!current.empty())
      out.push_back(std::move(current));
    current = Polyline();
  };
  // Where the line between samples a and b crosses time t.
  const auto crossing = [&](std::size_t a, std::size_t b, double t) {
    const double ta = time[a], tb = time[b];
    const double f = tb > ta ? (t - ta) / (tb - ta) : 0.0;
    return QPointF(t, values[a] + (values[b] - values[a]) * f);
  };
  if (ascending && first > 0 && first < n && std::isfinite(values[first - 1]) &&
      std::isfinite(values[first]))
    current.push_back(crossing(first - 1, first, t0));

  long column = 0;
  std::size_t lowest = 0, highest = 0;
  bool open = false;
  const auto flush = [&] {
    if (!open)
      return;
    const std::size_t a = std::min(lowest, highest),
                      b = std::max(lowest, highest);
    current.emplace_back(time[a], values[a]);
    if (b != a)
      current.emplace_back(time[b], values[b]);
    open = false;
  };
  for (std::size_t i = first; i < last; ++i) {
    const double v = values[i];
    if (!std::isfinite(v)) {
      flush();
      close();
      continue;
    }
    // Times outside the view (only when they do not ascend) gather just
    // beyond its edges.
    const long c =
        std::clamp(static_cast<long>(std::floor((time[i] - t0) * scale)), -1L,
                   static_cast<long>(columns));
    if (open && c == column) {
      if (v < values[lowest])
        lowest = i;
      if (v > values[highest])
        highest = i;
      continue;
    }
    flush();
    column = c;
    lowest = highest = i;
    open = true;
  }
  flush();
  if (ascending && last > 0 && last < n && std::isfinite(values[last - 1]) &&
      std::isfinite(values[last]))
    current.push_back(crossing(last - 1, last, t1));
  close();
  return out;
}

QString clockText(double seconds, bool withSeconds) {
  const long long s = static_cast<long long>(std::floor(seconds));
  const long long day = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const long long tod = s - day * 86400;
  QString t = QStringLiteral("%1:%2")
                  .arg(tod / 3600, 2, 10, QLatin1Char('0'))
                  .arg(tod / 60 % 60, 2, 10, QLatin1Char('0'));
  if (withSeconds)
    t += QStringLiteral(":%1").arg(tod % 60, 2, 10, QLatin1Char('0'));
  if (day > 0)
    t += QStringLiteral(" (+%1)").arg(day);
  return t;
}

void PlotView::setData(const LogData *data, const QString &title) {
  data_ = data;
  title_ = title;
  showsAll_ = true;
}

std::pair<double, double> PlotView::extent() const {
  if (!data_ || data_->time.empty())
    return {0, 60};
  double lo = data_->time.front(), hi = data_->time.back();
  if (!data_->timesAscending) {
    const auto [a, b] =
        std::minmax_element(data_->time.begin(), data_->time.end());
    lo = *a, hi = *b;
  }
  if (hi - lo < MinSpan) // a log just begun: a minute from its start
    hi = lo + 60;
  return {lo, hi};
}

double PlotView::viewStart() const {
  return showsAll_ ? extent().first : start_;
}
double PlotView::viewEnd() const { return showsAll_ ? extent().second : end_; }

void PlotView::setView(double t0, double t1) {
  if (t1 < t0)
    std::swap(t0, t1);
  if (!std::isfinite(t0) || !std::isfinite(t1))
    return;
  const auto [lo, hi] = extent();
  if (t1 - t0 >= hi - lo) {
    resetView();
    return;
  }
  if (t1 - t0 < MinSpan) {
    const double mid = (t0 + t1) / 2;
    t0 = mid - MinSpan / 2, t1 = mid + MinSpan / 2;
  }
  // The view stays on the log.
  if (t0 < lo)
    t1 += lo - t0, t0 = lo;
  if (t1 > hi)
    t0 -= t1 - hi, t1 = hi;
  start_ = t0, end_ = t1;
  showsAll_ = false;
}

void PlotView::zoom(double factor, double around) {
  const double t0 = viewStart(), t1 = viewEnd();
  setView(around - (around - t0) * factor, around + (t1 - around) * factor);
}

void PlotView::pan(double seconds) {
  if (showsAll_)
    return; // the whole log is in view already
  setView(start_ + seconds, end_ + seconds);
}

int PlotView::axesShown() const {
  if (axisMode == AxisMode::Normalised)
    return 1;
  return std::max<int>(
      1, static_cast<int>(std::count(shown.begin(), shown.end(), true)));
}

QRect PlotView::plotArea(const QRect &b) const {
  return b.adjusted(axesShown() * AxisWidth, TopMargin, -RightMargin,
                    -BottomMargin);
}

double PlotView::timeAt(const QRect &bounds, double x) const {
  const QRect a = plotArea(bounds);
  const double t0 = viewStart(), t1 = viewEnd();
  return t0 + (x - a.left()) * (t1 - t0) / std::max(1, a.width());
}

double PlotView::xAt(const QRect &bounds, double t) const {
  const QRect a = plotArea(bounds);
  const double t0 = viewStart(), t1 = viewEnd();
  return a.left() + (t - t0) * a.width() / (t1 - t0);
}

std::optional<std::size_t> PlotView::lineAt(double t) const {
  if (!data_ || data_->time.empty())
    return std::nullopt;
  const std::vector<double> &time = data_->time;
  if (data_->timesAscending) {
    const auto it = std::lower_bound(time.begin(), time.end(), t);
    if (it == time.end())
      return time.size() - 1;
    if (it == time.begin())
      return 0;
    // The nearer neighbour; of equal times the first line.
    const auto before = std::prev(it);
    const std::size_t i =
        (t - *before <= *it - t) ? before - time.begin() : it - time.begin();
    return i;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < time.size(); ++i)
    if (std::abs(time[i] - t) < std::abs(time[best] - t))
      best = i;
  return best;
}

void PlotView::render(QPainter &p, const QRect &bounds) const {
  p.save();
  p.fillRect(bounds, Qt::white);
  QFont font = p.font();
  font.setPixelSize(12);
  p.setFont(font);
  const QFontMetrics fm(font);
  const QRect area = plotArea(bounds);
  if (area.width() < 10 || area.height() < 10) {
    p.restore();
    return;
  }
  const double t0 = viewStart(), t1 = viewEnd();

  // Title and legend above the plot.
  int x = bounds.left() + 6;
  const int textY = bounds.top() + 4 + fm.ascent();
  p.setPen(Qt::black);
  if (!title_.isEmpty()) {
    p.drawText(x, textY, title_);
    x += fm.horizontalAdvance(title_) + 18;
  }
  for (int c = 0; c < ColumnCount; ++c) {
    if (!shown[c])
      continue;
    const CurveStyle &s = curveStyles()[c];
    p.fillRect(x, textY - fm.ascent() / 2 - 2, 14, 4, s.colour);
    x += 18;
    p.setPen(s.colour.darker(120));
    p.drawText(x, textY, s.name);
    x += fm.horizontalAdvance(s.name) + 14;
  }

  // Reduce every curve first: its axis needs the range in view.
  const int columns = area.width();
  std::array<std::vector<Polyline>, ColumnCount> lines;
  std::array<Range, ColumnCount> ranges;
  for (int c = 0; c < ColumnCount; ++c) {
    if (!shown[c] || !data_)
      continue;
    lines[c] = decimate(data_->time, data_->values[c], data_->timesAscending,
                        t0, t1, columns);
    ranges[c] = valueRange(lines[c]);
  }

  // Time axis in clock time, grid lines at its steps.
  const double tStep = timeStep(t1 - t0, area.width() / 110.0);
  const bool withSeconds = tStep < 60;
  const QPen gridPen(QColor(225, 225, 225), 0);
  for (double t = std::ceil(t0 / tStep) * tStep; t <= t1 + 1e-9; t += tStep) {
    const double gx = xAt(bounds, t);
    p.setPen(gridPen);
    p.drawLine(QPointF(gx, area.top()), QPointF(gx, area.bottom()));
    p.setPen(Qt::black);
    p.drawLine(QPointF(gx, area.bottom()), QPointF(gx, area.bottom() + 4));
    const QString label = clockText(t, withSeconds);
    p.drawText(QPointF(gx - fm.horizontalAdvance(label) / 2.0,
                       area.bottom() + 6 + fm.ascent()),
               label);
  }

  // Value axes: one per curve in its colour, or one of 0 to 100 %.
  const auto yOf = [&](const Range &r, double v) {
    return area.bottom() - (v - r.lo) * area.height() / (r.hi - r.lo);
  };
  const double wantedTicks = area.height() / 45.0;
  const auto drawAxis = [&](int slot, const Range &r, const QColor &colour,
                            bool grid, double scale) {
    const int ax = area.left() - slot * AxisWidth - 1;
    p.setPen(QPen(colour, 0));
    p.drawLine(ax, area.top(), ax, area.bottom());
    const double step = niceStep((r.hi - r.lo) * scale, wantedTicks);
    for (double v = std::ceil(r.lo * scale / step) * step; v <= r.hi * scale;
         v += step) {
      const double y = yOf(r, v / scale);
      if (grid) {
        p.setPen(gridPen);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
      }
      p.setPen(QPen(colour, 0));
      p.drawLine(QPointF(ax - 4, y), QPointF(ax, y));
      const QString label = axisNumber(v, step);
      p.drawText(QPointF(ax - 6 - fm.horizontalAdvance(label),
                         y + fm.ascent() / 2.0 - 1),
                 label);
    }
  };
  if (axisMode == AxisMode::Normalised) {
    drawAxis(0, Range{0, 1}, Qt::black, true, 100);
  } else {
    int slot = 0;
    for (int c = 0; c < ColumnCount; ++c)
      if (shown[c] && data_) {
        drawAxis(slot, ranges[c], curveStyles()[c].colour.darker(120),
                 slot == 0, 1);
        ++slot;
      }
  }

  // Outages behind the curves: what was logged there is the last value
  // before, not a reading.
  if (!shaded.empty()) {
    p.save();
    p.setClipRect(area);
    for (const ShadedSpan &s : shaded) {
      if (s.t1 < t0 || s.t0 > t1)
        continue;
      const double x0 = std::max<double>(area.left(), xAt(bounds, s.t0));
      const double x1 =
          std::max(x0 + 2, std::min<double>(area.right(), xAt(bounds, s.t1)));
      const QRectF band(x0, area.top(), x1 - x0, area.height());
      p.fillRect(band, QColor(255, 200, 120, 110));
      p.setPen(QColor(170, 90, 0));
      p.drawText(band.adjusted(3, 3, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                 s.source);
    }
    p.restore();
  }

  p.setPen(QPen(Qt::gray, 0));
  p.drawRect(area.adjusted(0, 0, -1, -1));

  if (!data_ || data_->time.empty()) {
    p.setPen(Qt::gray);
    p.drawText(area, Qt::AlignCenter, QStringLiteral("Noch keine Messwerte"));
  }

  // The curves, clipped to the plot. Coordinates are held near the plot
  // so no point lies far outside what the painter handles well. On an
  // image they go straight into its pixels (the window, PNG), elsewhere
  // (SVG) through the painter as lines.
  p.setClipRect(area);
  p.setRenderHint(QPainter::Antialiasing, false);
  QImage *direct = directTarget(p);
  const QTransform toDevice = p.deviceTransform();
  const QRect deviceArea =
      direct ? toDevice.mapRect(QRectF(area)).toAlignedRect() & direct->rect()
             : QRect();
  const double xScale = area.width() / (t1 - t0);
  QPolygonF poly;
  // The mass last, on top: it is what a run is watched for.
  for (int c = ColumnCount - 1; c >= 0; --c) {
    if (lines[c].empty())
      continue;
    // Normalised or not, a curve fills the height with its range in view;
    // only the axes tell the two apart.
    const Range r = ranges[c];
    const double yScale = area.height() / (r.hi - r.lo);
    const QColor colour = curveStyles()[c].colour;
    p.setPen(QPen(colour, 0));
    for (const Polyline &l : lines[c]) {
      poly.resize(static_cast<qsizetype>(l.size()));
      for (std::size_t i = 0; i < l.size(); ++i)
        poly[static_cast<qsizetype>(i)] =
            QPointF(std::clamp(area.left() + (l[i].x() - t0) * xScale,
                               area.left() - 2.0, area.right() + 2.0),
                    std::clamp(area.bottom() - (l[i].y() - r.lo) * yScale,
                               area.top() - 2.0, area.bottom() + 2.0));
      if (direct) {
        for (QPointF &pt : poly)
          pt = toDevice.map(pt);
        setPolyline(*direct, poly, colour.rgb(), deviceArea);
      } else if (poly.size() == 1) {
        p.drawPoint(poly[0]);
      } else {
        p.drawPolyline(poly);
      }
    }
  }
  p.restore();
}

} // namespace logview
