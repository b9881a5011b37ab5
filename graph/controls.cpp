#include "graph/controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace kurvolin {

PictureBox::PictureBox(QWidget *parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  setAttribute(Qt::WA_OpaquePaintEvent);
  dc_ = gdi::CreateImageDC(
      &canvas_,
      [this](const QRect &area) { update(area.translated(clientOrigin())); },
      [this](const QRect &area, const QPoint &by) {
        scrollCanvas(area.translated(clientOrigin()), by);
      });
  fitCanvas();
}

PictureBox::~PictureBox() { gdi::DeleteDC(dc_); }

void PictureBox::setOuterSize(int width, int height) {
  resize(width, height);
  fitCanvas();
}

void PictureBox::fitCanvas() {
  const QSize size = contentsRect().size().expandedTo(QSize(1, 1));
  if (canvas_.size() == size)
    return;
  // What was drawn stays where it fits; new area is the white background.
  QImage grown(size, QImage::Format_RGB32);
  grown.fill(Qt::white);
  if (!canvas_.isNull()) {
    QPainter p(&grown);
    p.drawImage(0, 0, canvas_);
  }
  canvas_ = std::move(grown);
}

void PictureBox::scrollCanvas(const QRect &area, const QPoint &by) {
  // Painted again from the canvas rather than moved in the backing store:
  // on X11 (MIT-SHM) Qt moves a scrolled area in a server-side pixmap and
  // then copies it onto the window, two copies of the area for the X
  // server against one for a repaint, which costs the client one copy
  // from the canvas. The dotted lines over the canvas repaint with it.
  (void)by;
  update(area);
}

void PictureBox::resizeEvent(QResizeEvent *event) {
  QFrame::resizeEvent(event);
  fitCanvas();
}

void PictureBox::paintEvent(QPaintEvent *event) {
  // Only what changed: a tick repaints the client area, a border that
  // nothing covered needs no repaint. Each rectangle of the region is drawn
  // on its own, a plain copy of rows (a region clip would make the raster
  // engine blend span by span).
  const QRect client = contentsRect();
  QPainter p(this);
  for (const QRect &r : event->region()) {
    const QRect part = r.intersected(client);
    if (part.isEmpty())
      continue;
    p.setClipRect(part);
    p.drawImage(part.topLeft(), canvas_, part.translated(-client.topLeft()));
  }
  p.end();
  if (!event->region().subtracted(client).isEmpty())
    QFrame::paintEvent(event);
}

LineControl::LineControl(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineControl::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QPen pen(palette().color(QPalette::WindowText));
  pen.setStyle(Qt::DotLine);
  pen.setWidth(0);
  p.setPen(pen);
  p.drawLine(0, 0, width() - 1, 0);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
    emit clicked();
}

ValueLabel::ValueLabel(const QString &text, QWidget *parent)
    : ClickLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(true);
  // The face below paints the background itself; Qt's fill before every
  // paint is left out.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

ValueLabel::FaceKey ValueLabel::faceKey() const {
  const QPalette &pal = palette();
  return FaceKey{size(),         devicePixelRatioF(),
                 pal.cacheKey(), static_cast<int>(pal.currentColorGroup()),
                 frameStyle(),   lineWidth(),
                 midLineWidth(), isEnabled(),
                 style()};
}

void ValueLabel::paintEvent(QPaintEvent *) {
  // The face is what Qt paints for a label with its own background before
  // the text: the background brush, then the frame.
  const FaceKey key = faceKey();
  if (face_.isNull() || !(key == faceKey_)) {
    face_ = QPixmap(size() * key.ratio);
    face_.setDevicePixelRatio(key.ratio);
    QPainter p(&face_);
    p.fillRect(rect(), palette().brush(backgroundRole()));
    drawFrame(&p);
    faceKey_ = key;
  }
  QPainter p(this);
  p.drawPixmap(0, 0, face_);
  // The text as QLabel places plain text: in the contents less the margin,
  // aligned for its direction, indented from an aligned-to side (by half an
  // "x" when framed and no indent is set).
  QRect cr = contentsRect();
  cr.adjust(margin(), margin(), -margin(), -margin());
  const bool rtl = text().isRightToLeft();
  const Qt::Alignment align = QStyle::visualAlignment(
      rtl ? Qt::RightToLeft : Qt::LeftToRight, alignment());
  int m = indent();
  const bool toASide =
      align & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignTop | Qt::AlignBottom);
  if (m < 0 && toASide && frameWidth())
    m = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
  if (m > 0) {
    if (align & Qt::AlignLeft)
      cr.setLeft(cr.left() + m);
    if (align & Qt::AlignRight)
      cr.setRight(cr.right() - m);
    if (align & Qt::AlignTop)
      cr.setTop(cr.top() + m);
    if (align & Qt::AlignBottom)
      cr.setBottom(cr.bottom() - m);
  }
  const int flags =
      int(align) | (rtl ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
  QStyleOption opt;
  opt.initFrom(this);
  style()->drawItemText(&p, cr, flags, opt.palette, isEnabled(), text(),
                        foregroundRole());
}

void FilteredLineEdit::keyPressEvent(QKeyEvent *event) {
  const QString typed = event->text();
  const bool character =
      typed.size() == 1 &&
      (typed[0].unicode() >= 0x20 || typed[0].unicode() == 8) &&
      typed[0].unicode() != 0x7F &&
      !(event->modifiers() &
        (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (!character || !filter_) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const char16_t code = typed[0].unicode();
  const std::int16_t key =
      code > 0x7FFF ? 0 : filter_(static_cast<std::int16_t>(code), text());
  if (key == 0) {
    event->accept();
    return;
  }
  if (key == static_cast<std::int16_t>(code)) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  insert(QString(QChar(static_cast<char16_t>(key))));
  event->accept();
}

} // namespace kurvolin
