#include "kalvostation/charts/picture.h"

#include "kalvostation/charts/surface.h"

#include <QPaintEvent>
#include <QPainter>

namespace charts {

void PictureBuffer::setUp(QSize inner, QRgb background) {
  size_ = inner;
  background_ = background;
  content_ = QImage(inner, QImage::Format_RGB32);
  contentValid_ = false;
  changed(QRect(QPoint(0, 0), size_));
}

QRect PictureBuffer::covered() const {
  if (!shown_ || shown_->isNull())
    return QRect();
  return QRect(QPoint(0, 0), QSize(shown_->width(), shown_->height()) -
                                 QSize(origin_.x(), origin_.y()))
      .intersected(QRect(QPoint(0, 0), size_));
}

void PictureBuffer::showImage(const Surface &surface) {
  shown_ = &surface;
  // Only the part the image covers is new; a margin beyond it keeps its
  // colour and needs no repaint.
  changed(covered());
}

void PictureBuffer::clear() {
  shown_ = nullptr;
  changed(QRect(QPoint(0, 0), size_));
}

const QImage &PictureBuffer::content() const {
  if (contentValid_ && contentOf_ == shown_ && contentOrigin_ == origin_ &&
      (!shown_ || contentRevision_ == shown_->revision()))
    return content_;
  if (content_.size() != size_)
    content_ = QImage(size_, QImage::Format_RGB32);
  content_.fill(background_);
  const QRect area = covered();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    QRgb *line = reinterpret_cast<QRgb *>(content_.scanLine(y));
    for (int x = area.left(); x <= area.right(); ++x)
      line[x] = shown_->pixel(x + origin_.x(), y + origin_.y());
  }
  contentValid_ = true;
  contentOf_ = shown_;
  contentOrigin_ = origin_;
  contentRevision_ = shown_ ? shown_->revision() : 0;
  return content_;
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
  const QRect onImage = covered().translated(b, b);
  const Surface *surface = shown();
  // Controls that lie over the picture cut its paint region into several
  // rectangles. Each is drawn on its own: an image drawn into a single
  // rectangle is a plain copy of rows, while a region clip makes the raster
  // engine blend it span by span (and hand the spans to its thread pool).
  for (const QRect &r : event->region()) {
    p.setClipRect(r);
    // Wherever the image falls short (or none is shown), the background
    // shows.
    if (!onImage.contains(r))
      p.fillRect(r, QColor::fromRgb(background()));
    const QRect part = r.intersected(onImage);
    if (part.isEmpty())
      continue;
    // The image's columns from part's left edge on, in the ring that holds
    // them: up to the ring's end, then on from its start.
    const int first = part.left() - b + sourceOrigin().x();
    const int top = part.top() - b + sourceOrigin().y();
    const int toEnd = surface->width() - surface->ringColumn(first);
    const int w1 = std::min(part.width(), toEnd);
    p.drawImage(part.topLeft(), surface->ring(),
                QRect(surface->ringColumn(first), top, w1, part.height()));
    if (w1 < part.width())
      p.drawImage(QPoint(part.left() + w1, part.top()), surface->ring(),
                  QRect(0, top, part.width() - w1, part.height()));
  }
  if (border_ &&
      !event->region().subtracted(rect().adjusted(1, 1, -1, -1)).isEmpty()) {
    p.setClipRegion(event->region());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(0, 0, width() - 1, height() - 1);
  }
}

OverlayLabel::Look OverlayLabel::look() const {
  return {text(),
          size(),
          devicePixelRatioF(),
          alignment(),
          palette().cacheKey(),
          font(),
          isEnabled()};
}

void OverlayLabel::paintEvent(QPaintEvent *event) {
  if (drawing_ || drawn_.isNull() || !(look() == drawnLook_)) {
    // Drawn as a plain label until the image is drawn again, which cannot
    // be done inside a paint event.
    QLabel::paintEvent(event);
    if (!drawing_ && !drawPending_) {
      drawPending_ = true;
      QMetaObject::invokeMethod(this, &OverlayLabel::drawImage,
                                Qt::QueuedConnection);
    }
    return;
  }
  QPainter p(this);
  p.setClipRegion(event->region());
  p.drawImage(QPoint(0, 0), drawn_);
}

void OverlayLabel::drawImage() {
  drawPending_ = false;
  const Look now = look();
  if (!drawn_.isNull() && now == drawnLook_)
    return;
  drawn_ = QImage(size() * now.ratio, QImage::Format_ARGB32_Premultiplied);
  drawn_.setDevicePixelRatio(now.ratio);
  drawn_.fill(Qt::transparent);
  drawing_ = true;
  // The label's own painting, without a background: what lies under it
  // shows through.
  render(&drawn_, QPoint(), QRegion(), QWidget::DrawChildren);
  drawing_ = false;
  drawnLook_ = now;
}

} // namespace charts
