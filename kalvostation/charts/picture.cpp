#include "kalvostation/charts/picture.h"

#include "kalvostation/charts/surface.h"

#include <QPaintEvent>
#include <QPainter>

namespace charts {

void PictureBuffer::setUp(QSize inner, QRgb background) {
  background_ = background;
  content_ = QImage(inner, QImage::Format_RGB32);
  content_.fill(background_);
  changed(content_.rect());
}

void PictureBuffer::copyImage(const QImage &image) {
  copyImageArea(content_, 0, 0, image, origin_.x(), origin_.y(), image.width(),
                image.height());
  // Only the part the image covers is new; a margin beyond it keeps its
  // colour and needs no repaint.
  changed(QRect(QPoint(0, 0), image.size() - QSize(origin_.x(), origin_.y()))
              .intersected(content_.rect()));
}

void PictureBuffer::clear() {
  content_.fill(background_);
  changed(content_.rect());
}

ChartPicture::ChartPicture(QWidget *parent) : QWidget(parent) {
  // The surface covers the whole picture; nothing behind it shows.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartPicture::setBorder(bool singleLine) {
  border_ = singleLine;
  update();
}

QSize ChartPicture::innerSize() const {
  const int b = border_ ? 2 : 0;
  return QSize(std::max(0, width() - b), std::max(0, height() - b));
}

void ChartPicture::setUpSurface(QRgb background) {
  setUp(innerSize(), background);
}

void ChartPicture::changed(const QRect &area) {
  if (!area.isEmpty())
    update(area.translated(border_ ? 1 : 0, border_ ? 1 : 0));
}

void ChartPicture::paintEvent(QPaintEvent *event) {
  QPainter p(this);
  const int b = border_ ? 1 : 0;
  const QImage &surface = content();
  const QRect onSurface = surface.rect().translated(b, b);
  // Controls that lie over the picture cut its paint region into several
  // rectangles. Each is drawn on its own: an image drawn into a single
  // rectangle is a plain copy of rows, while a region clip makes the raster
  // engine blend it span by span (and hand the spans to its thread pool).
  for (const QRect &r : event->region()) {
    p.setClipRect(r);
    // The surface covers the inner area once set up; before that, and
    // wherever it falls short, the background shows.
    if (!onSurface.contains(r))
      p.fillRect(r, QColor::fromRgb(background()));
    const QRect part = r.intersected(onSurface);
    if (!part.isEmpty())
      p.drawImage(part.topLeft(), surface, part.translated(-b, -b));
  }
  if (border_ &&
      !event->region().subtracted(rect().adjusted(1, 1, -1, -1)).isEmpty()) {
    p.setClipRegion(event->region());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(0, 0, width() - 1, height() - 1);
  }
}

} // namespace charts
