#pragma once
// The few drawing calls the strip charts need, over a QImage, with the
// pixel rules of the platform the charts were first drawn on: a cosmetic
// line lights one pixel per step of its major axis, starts on its first
// point and leaves its end point unset; a dotted pen lights every other
// pixel and leaves the gaps as they were; a copy of an image onto itself
// may overlap. Nothing here allocates once the surface exists.

#include <QImage>
#include <QPoint>
#include <QRgb>

namespace charts {

enum class PenStyle { Solid, Dot };

// A cosmetic pen, always one pixel wide.
struct Pen {
  PenStyle style = PenStyle::Solid;
  QRgb colour = qRgb(0, 0, 0);
};

// An off-screen drawing surface holding one image, with a selected pen and
// a current position.
class Surface {
public:
  Surface() = default;
  // Makes the image (the only allocation) and fills it.
  void create(int width, int height, QRgb fill);
  bool isNull() const { return image_.isNull(); }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }

  // Selects a pen and returns the one selected before (null at first).
  const Pen *selectPen(const Pen &pen);
  const Pen *selectedPen() const { return pen_; }

  void moveTo(int x, int y) { position_ = QPoint(x, y); }
  QPoint position() const { return position_; }
  // From the current position to (x, y) with the selected pen; (x, y) is
  // not set and becomes the current position.
  void lineTo(int x, int y);

  // Copies the w x h area at (sx, sy) to (dx, dy) of the same image; the
  // areas may overlap. Parts outside the image are left out.
  void copyArea(int dx, int dy, int w, int h, int sx, int sy);
  void fill(QRgb colour);
  void setPixel(int x, int y, QRgb colour);

  const QImage &image() const { return image_; }

private:
  QImage image_;
  const Pen *pen_ = nullptr;
  QPoint position_;
};

// Copies the w x h area at (sx, sy) of src to (dx, dy) of dst, clipped to
// both images. src and dst must differ and have 32 bits per pixel.
void copyImageArea(QImage &dst, int dx, int dy, const QImage &src, int sx,
                   int sy, int w, int h);

} // namespace charts
