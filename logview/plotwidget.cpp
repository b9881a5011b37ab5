#include "logview/plotwidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QWheelEvent>
#include <cmath>

namespace logview {

PlotWidget::PlotWidget(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("plot"));
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Small enough to stand beside the head on a 1366 x 768 screen at twice
  // the scale.
  setMinimumSize(360, 250);
  setAttribute(Qt::WA_OpaquePaintEvent);
  band_ = new QRubberBand(QRubberBand::Rectangle, this);
}

void PlotWidget::refresh() {
  cacheValid_ = false;
  update();
}

void PlotWidget::changed() {
  refresh();
  if (cursorTime_)
    moveCursor(view_.xAt(rect(), *cursorTime_));
  emit viewChanged();
}

void PlotWidget::paintEvent(QPaintEvent *) {
  // The curves are drawn once per change of data or view; moving the
  // cursor only puts its line over the picture.
  const qreal ratio = devicePixelRatioF();
  if (!cacheValid_ || cache_.size() != size() * ratio) {
    cache_ = QImage(size() * ratio, QImage::Format_RGB32);
    cache_.setDevicePixelRatio(ratio);
    QPainter cp(&cache_);
    view_.render(cp, rect());
    cacheValid_ = true;
  }
  QPainter p(this);
  p.drawImage(0, 0, cache_);
  if (cursorTime_) {
    const QRect area = view_.plotArea(rect());
    const double x = view_.xAt(rect(), *cursorTime_);
    p.setPen(QPen(QColor(0, 0, 0, 140), 0, Qt::DashLine));
    p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
}

void PlotWidget::resizeEvent(QResizeEvent *) { cacheValid_ = false; }

void PlotWidget::wheelEvent(QWheelEvent *e) {
  const double steps = e->angleDelta().y() / 120.0;
  if (steps == 0)
    return;
  view_.zoom(std::pow(0.8, steps), view_.timeAt(rect(), e->position().x()));
  changed();
  e->accept();
}

void PlotWidget::mousePressEvent(QMouseEvent *e) {
  pressedAt_ = e->pos();
  const bool pan =
      e->button() == Qt::RightButton || e->button() == Qt::MiddleButton ||
      (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier));
  if (pan) {
    drag_ = Drag::Pan;
    panFrom_ = view_.timeAt(rect(), e->position().x());
    setCursor(Qt::ClosedHandCursor);
  } else if (e->button() == Qt::LeftButton) {
    drag_ = Drag::Band;
    band_->setGeometry(QRect(pressedAt_, QSize()));
    band_->show();
  }
}

void PlotWidget::mouseMoveEvent(QMouseEvent *e) {
  if (drag_ == Drag::Pan) {
    // The time grabbed stays under the mouse.
    view_.pan(panFrom_ - view_.timeAt(rect(), e->position().x()));
    changed();
  } else if (drag_ == Drag::Band) {
    const QRect area = view_.plotArea(rect());
    band_->setGeometry(QRect(QPoint(pressedAt_.x(), area.top()),
                             QPoint(e->pos().x(), area.bottom()))
                           .normalized());
  }
  moveCursor(e->position().x());
}

void PlotWidget::mouseReleaseEvent(QMouseEvent *e) {
  if (drag_ == Drag::Band) {
    band_->hide();
    // A click is no zoom; a band a few pixels wide is.
    if (std::abs(e->pos().x() - pressedAt_.x()) >= 4) {
      view_.setView(view_.timeAt(rect(), pressedAt_.x()),
                    view_.timeAt(rect(), e->position().x()));
      changed();
    }
  }
  drag_ = Drag::None;
  unsetCursor();
}

void PlotWidget::mouseDoubleClickEvent(QMouseEvent *) {
  view_.resetView();
  changed();
}

void PlotWidget::keyPressEvent(QKeyEvent *e) {
  const double span = view_.viewEnd() - view_.viewStart();
  const double middle = (view_.viewStart() + view_.viewEnd()) / 2;
  switch (e->key()) {
  case Qt::Key_Left:
    view_.pan(-span / 10);
    break;
  case Qt::Key_Right:
    view_.pan(span / 10);
    break;
  case Qt::Key_Plus:
    view_.zoom(0.8, middle);
    break;
  case Qt::Key_Minus:
    view_.zoom(1.25, middle);
    break;
  case Qt::Key_Home:
    view_.resetView();
    break;
  default:
    QWidget::keyPressEvent(e);
    return;
  }
  changed();
}

void PlotWidget::leaveEvent(QEvent *) {
  if (drag_ != Drag::None)
    return;
  cursorTime_.reset();
  update();
  emit cursorLeft();
}

void PlotWidget::moveCursor(double x) {
  const QRect area = view_.plotArea(rect());
  if (x < area.left() || x > area.right()) {
    if (cursorTime_) {
      cursorTime_.reset();
      update();
      emit cursorLeft();
    }
    return;
  }
  cursorTime_ = view_.timeAt(rect(), x);
  update();
  emit cursorMoved(*cursorTime_);
}

} // namespace logview
