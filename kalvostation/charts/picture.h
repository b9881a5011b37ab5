#pragma once
// A picture surface of the station window: what a chart picture shows is
// the last copy of its chart's image onto it, so it is kept in an image of
// the picture's inner size and painted from there.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace charts {

class PictureBuffer {
public:
  virtual ~PictureBuffer() = default;

  // Makes the surface (the only allocation) in its background colour.
  void setUp(QSize inner, QRgb background);
  QRgb background() const { return background_; }

  // The point of a copied image that lands on the surface's top-left
  // corner; (0, 0) unless a chart shows another part of its image.
  void setSourceOrigin(QPoint origin) { origin_ = origin; }
  QPoint sourceOrigin() const { return origin_; }

  // Copies the image onto the surface from the source origin on; what does
  // not fit is cut off, what the image does not cover keeps its colour.
  void copyImage(const QImage &image);
  // Clears the surface to its background colour.
  void clear();

  const QImage &content() const { return content_; }

protected:
  // After every change of the content, with the area that changed (in the
  // surface's coordinates).
  virtual void changed(const QRect &area) { (void)area; }

private:
  QImage content_;
  QRgb background_ = qRgb(255, 255, 255);
  QPoint origin_;
};

// The picture control: its surface painted inside an optional single-line
// border.
class ChartPicture : public QWidget, public PictureBuffer {
  Q_OBJECT
public:
  explicit ChartPicture(QWidget *parent = nullptr);

  void setBorder(bool singleLine);
  bool hasBorder() const { return border_; }
  // The size inside the border.
  QSize innerSize() const;
  // Sets the surface up for the picture's present size.
  void setUpSurface(QRgb background);

protected:
  void paintEvent(QPaintEvent *event) override;
  void changed(const QRect &area) override;

private:
  bool border_ = false;
};

} // namespace charts
