#pragma once
// The few drawing calls the strip charts need, over a QImage, with the
// pixel rules of the platform the charts were first drawn on: a cosmetic
// line lights one pixel per step of its major axis, starts on its first
// point and leaves its end point unset; a dotted pen lights every other
// pixel and leaves the gaps as they were; a copy of an image onto itself
// may overlap. Nothing here allocates once the surface exists, but for
// the straight copy image() makes when the image is asked for.
//
// The columns are kept as a ring: moving the whole image one column left
// turns the ring and sets one column, instead of moving every pixel.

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
// a current position. Coordinates are those of the image; where a column
// lies in the ring is the surface's own business.
class Surface {
public:
  Surface() = default;
  // Makes the image (the only allocation) and fills it.
  void create(int width, int height, QRgb fill);
  bool isNull() const { return ring_.isNull(); }
  int width() const { return ring_.width(); }
  int height() const { return ring_.height(); }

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
  // Columns 1 to width - 1 onto 0 to width - 2; the last column keeps what
  // it holds. The same as copyArea(0, 0, width - 1, height, 1, 0).
  void scrollLeft();
  void fill(QRgb colour);
  void setPixel(int x, int y, QRgb colour);
  QRgb pixel(int x, int y) const;

  // The image as drawn, column 0 on the left. A copy is made (into a
  // buffer kept for the next call) only while the ring is turned.
  const QImage &image() const;

  // The storage: column x of the image is column (x + ringStart()) %
  // width() of ring(). For painting the image without a copy.
  const QImage &ring() const { return ring_; }
  int ringStart() const { return start_; }
  // Where column x of the image lies in the ring (0 <= x < width()).
  // Counts every change of the image, so a copy of it can tell it is out
  // of date.
  quint64 revision() const { return revision_; }
  int ringColumn(int x) const {
    const int c = x + start_;
    return c >= ring_.width() ? c - ring_.width() : c;
  }

private:
  QRgb *at(int x, int y) {
    return reinterpret_cast<QRgb *>(ring_.scanLine(y)) + ringColumn(x);
  }

  QImage ring_;
  int start_ = 0;
  quint64 revision_ = 0;
  mutable QImage straight_;
  mutable quint64 straightRevision_ = 0;
  const Pen *pen_ = nullptr;
  QPoint position_;
};

// Copies the w x h area at (sx, sy) of src to (dx, dy) of dst, clipped to
// both images. src and dst must differ and have 32 bits per pixel.
void copyImageArea(QImage &dst, int dx, int dy, const QImage &src, int sx,
                   int sy, int w, int h);

} // namespace charts
