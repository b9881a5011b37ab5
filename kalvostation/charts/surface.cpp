#include "kalvostation/charts/surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace charts {

namespace {

// floor(a / b) for b > 0.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The nearest integer to num / den (den > 0); a half goes to the smaller
// one. The cosmetic-line rule lights the left of two pixels side by side
// and the upper of two pixels one above the other when the line passes
// exactly between them.
int nearestTiesDown(int num, int den) {
  // ceil((2 num - den) / (2 den))
  return -floorDiv(den - 2 * num, 2 * den);
}

} // namespace

void Surface::create(int width, int height, QRgb fill) {
  ring_ = QImage(width, height, QImage::Format_RGB32);
  ring_.fill(fill);
  start_ = 0;
  ++revision_;
  straight_ = QImage();
}

const Pen *Surface::selectPen(const Pen &pen) {
  const Pen *previous = pen_;
  pen_ = &pen;
  return previous;
}

void Surface::setPixel(int x, int y, QRgb colour) {
  if (x < 0 || y < 0 || x >= ring_.width() || y >= ring_.height())
    return;
  *at(x, y) = colour | 0xFF000000u;
  ++revision_;
}

QRgb Surface::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= ring_.width() || y >= ring_.height())
    return 0;
  return reinterpret_cast<const QRgb *>(ring_.constScanLine(y))[ringColumn(x)];
}

void Surface::lineTo(int x1, int y1) {
  const int x0 = position_.x();
  const int y0 = position_.y();
  position_ = QPoint(x1, y1);
  if (!pen_ || ring_.isNull())
    return;
  const int dx = x1 - x0;
  const int dy = y1 - y0;
  const int adx = std::abs(dx);
  const int ady = std::abs(dy);
  const int steps = std::max(adx, ady); // the end point is not drawn
  const bool dotted = pen_->style == PenStyle::Dot;
  const QRgb colour = pen_->colour;
  for (int i = 0; i < steps; ++i) {
    if (dotted && (i & 1))
      continue;
    int x, y;
    if (adx >= ady) {
      x = x0 + (dx > 0 ? i : -i);
      y = y0 + nearestTiesDown(dy * i, adx);
    } else {
      y = y0 + (dy > 0 ? i : -i);
      x = x0 + nearestTiesDown(dx * i, ady);
    }
    setPixel(x, y, colour);
  }
}

void Surface::copyArea(int dx, int dy, int w, int h, int sx, int sy) {
  if (ring_.isNull())
    return;
  // Clip source and destination to the image, keeping them in step.
  const int W = ring_.width();
  const int H = ring_.height();
  const int cutLeft = std::max({0, -sx, -dx});
  const int cutTop = std::max({0, -sy, -dy});
  sx += cutLeft;
  dx += cutLeft;
  w -= cutLeft;
  sy += cutTop;
  dy += cutTop;
  h -= cutTop;
  w = std::min({w, W - sx, W - dx});
  h = std::min({h, H - sy, H - dy});
  if (w <= 0 || h <= 0)
    return;
  ++revision_;
  if (dx == 0 && sx == 1 && dy == 0 && sy == 0 && w == W - 1 && h == H) {
    scrollLeft();
    return;
  }
  // Rows and columns in the order that reads every source pixel before it
  // is written.
  const auto row = [&](int r) {
    if (dx > sx) {
      for (int c = w - 1; c >= 0; --c)
        *at(dx + c, dy + r) = *at(sx + c, sy + r);
    } else {
      for (int c = 0; c < w; ++c)
        *at(dx + c, dy + r) = *at(sx + c, sy + r);
    }
  };
  if (dy > sy) {
    for (int r = h - 1; r >= 0; --r)
      row(r);
  } else {
    for (int r = 0; r < h; ++r)
      row(r);
  }
}

void Surface::scrollLeft() {
  const int W = ring_.width();
  if (W < 2)
    return;
  ++revision_;
  // The old column 0 becomes the last column and takes the content of the
  // old last column, which is now the one before it.
  start_ = start_ + 1 == W ? 0 : start_ + 1;
  const int from = ringColumn(W - 2);
  const int to = ringColumn(W - 1);
  for (int y = 0; y < ring_.height(); ++y) {
    QRgb *line = reinterpret_cast<QRgb *>(ring_.scanLine(y));
    line[to] = line[from];
  }
}

void Surface::fill(QRgb colour) {
  ring_.fill(colour);
  start_ = 0;
  ++revision_;
}

const QImage &Surface::image() const {
  if (start_ == 0 || ring_.isNull())
    return ring_;
  if (straight_.size() == ring_.size() && straightRevision_ == revision_)
    return straight_;
  if (straight_.size() != ring_.size())
    straight_ = QImage(ring_.size(), QImage::Format_RGB32);
  straightRevision_ = revision_;
  const int W = ring_.width();
  const std::size_t right = static_cast<std::size_t>(W - start_);
  for (int y = 0; y < ring_.height(); ++y) {
    const QRgb *from = reinterpret_cast<const QRgb *>(ring_.constScanLine(y));
    QRgb *to = reinterpret_cast<QRgb *>(straight_.scanLine(y));
    std::memcpy(to, from + start_, right * sizeof(QRgb));
    std::memcpy(to + right, from,
                static_cast<std::size_t>(start_) * sizeof(QRgb));
  }
  return straight_;
}

void copyImageArea(QImage &dst, int dx, int dy, const QImage &src, int sx,
                   int sy, int w, int h) {
  if (dst.isNull() || src.isNull())
    return;
  const int cutLeft = std::max({0, -sx, -dx});
  const int cutTop = std::max({0, -sy, -dy});
  sx += cutLeft;
  dx += cutLeft;
  w -= cutLeft;
  sy += cutTop;
  dy += cutTop;
  h -= cutTop;
  w = std::min({w, src.width() - sx, dst.width() - dx});
  h = std::min({h, src.height() - sy, dst.height() - dy});
  if (w <= 0 || h <= 0)
    return;
  for (int r = 0; r < h; ++r)
    std::memcpy(reinterpret_cast<QRgb *>(dst.scanLine(dy + r)) + dx,
                reinterpret_cast<const QRgb *>(src.constScanLine(sy + r)) + sx,
                static_cast<std::size_t>(w) * sizeof(QRgb));
}

} // namespace charts
