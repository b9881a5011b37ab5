#include "kalvostation/charts/picture.h"

#include "kalvostation/charts/surface.h"

#include <QPainter>

namespace charts {

void PictureBuffer::setUp(QSize inner, QRgb background) {
  background_ = background;
  content_ = QImage(inner, QImage::Format_RGB32);
  content_.fill(background_);
  changed();
}

void PictureBuffer::copyImage(const QImage &image) {
  copyImageArea(content_, 0, 0, image, origin_.x(), origin_.y(), image.width(),
                image.height());
  changed();
}

void PictureBuffer::clear() {
  content_.fill(background_);
  changed();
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

void ChartPicture::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const int b = border_ ? 1 : 0;
  const QImage &surface = content();
  // The surface covers the inner area once set up; before that, and
  // wherever it falls short, the background shows.
  if (surface.width() < width() - 2 * b || surface.height() < height() - 2 * b)
    p.fillRect(rect(), QColor::fromRgb(background()));
  p.drawImage(b, b, surface);
  if (border_) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(0, 0, width() - 1, height() - 1);
  }
}

} // namespace charts
