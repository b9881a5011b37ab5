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
  image_ = QImage(width, height, QImage::Format_RGB32);
  image_.fill(fill);
}

const Pen *Surface::selectPen(const Pen &pen) {
  const Pen *previous = pen_;
  pen_ = &pen;
  return previous;
}

void Surface::setPixel(int x, int y, QRgb colour) {
  if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height())
    return;
  reinterpret_cast<QRgb *>(image_.scanLine(y))[x] = colour | 0xFF000000u;
}

void Surface::lineTo(int x1, int y1) {
  const int x0 = position_.x();
  const int y0 = position_.y();
  position_ = QPoint(x1, y1);
  if (!pen_ || image_.isNull())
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
  if (image_.isNull())
    return;
  // Clip source and destination to the image, keeping them in step.
  const int W = image_.width();
  const int H = image_.height();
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
  const auto row = [&](int r) {
    QRgb *base = reinterpret_cast<QRgb *>(image_.scanLine(0));
    const qsizetype stride = image_.bytesPerLine() / 4;
    std::memmove(base + (dy + r) * stride + dx, base + (sy + r) * stride + sx,
                 static_cast<std::size_t>(w) * sizeof(QRgb));
  };
  // Rows in the order that reads every source row before it is written.
  if (dy > sy) {
    for (int r = h - 1; r >= 0; --r)
      row(r);
  } else {
    for (int r = 0; r < h; ++r)
      row(r);
  }
}

void Surface::fill(QRgb colour) { image_.fill(colour); }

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
