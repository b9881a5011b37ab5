#pragma once
// A picture surface of the station window. A chart shows its image on the
// picture after every change of it; the picture then paints straight from
// the chart's surface, and makes a copy only when its content is asked for.

#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace charts {

class Surface;

class PictureBuffer {
public:
  virtual ~PictureBuffer() = default;

  // Sets the surface's size, in its background colour.
  void setUp(QSize inner, QRgb background);
  QRgb background() const { return background_; }
  QSize surfaceSize() const { return size_; }

  // The point of a shown image that lands on the surface's top-left
  // corner; (0, 0) unless a chart shows another part of its image.
  void setSourceOrigin(QPoint origin) { origin_ = origin; }
  QPoint sourceOrigin() const { return origin_; }

  // Shows the surface's image from the source origin on; what does not
  // fit is cut off, what the image does not cover keeps the background.
  // The picture shows the image as it is drawn on from now on, so a chart
  // shows it again after each change; the picture then repaints.
  void showImage(const Surface &surface);
  // Shows the background colour alone.
  void clear();

  // What the picture shows, as an image of its size (a copy, made again
  // only when something changed since the last call).
  const QImage &content() const;

protected:
  // After every change of the content, with the area that changed (in the
  // surface's coordinates).
  virtual void changed(const QRect &area) { (void)area; }
  const Surface *shown() const { return shown_; }
  // The part of the picture the shown image covers (empty when none).
  QRect covered() const;

private:
  QSize size_;
  QRgb background_ = qRgb(255, 255, 255);
  QPoint origin_;
  const Surface *shown_ = nullptr;
  mutable QImage content_;
  // What content_ was made from.
  mutable const Surface *contentOf_ = nullptr;
  mutable quint64 contentRevision_ = 0;
  mutable QPoint contentOrigin_;
  mutable bool contentValid_ = false;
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

// A caption lying on a chart picture. The chart repaints under it with
// every tick, and so does the caption: it is laid out and drawn once into
// a transparent image, which each repaint puts onto the picture. It stays
// a QLabel with its name and text for everyone who reads it.
class OverlayLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  // What the drawn image shows; drawn again when any of it changes.
  struct Look {
    QString text;
    QSize size;
    qreal ratio = 0;
    Qt::Alignment alignment;
    qint64 palette = 0;
    QFont font;
    bool enabled = true;
    bool operator==(const Look &) const = default;
  };
  Look look() const;
  void drawImage();

  QImage drawn_;
  Look drawnLook_;
  bool drawing_ = false;
  bool drawPending_ = false;
};

} // namespace charts
