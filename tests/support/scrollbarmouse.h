#pragma once
// The mouse on a scroll bar as a user works it: the thumb dragged through
// many values, an arrow clicked. Events go straight to the bar, so no
// window needs to be shown.

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <functional>

namespace testsupport {

inline QRect scrollBarPart(QScrollBar *bar, QStyle::SubControl part) {
  QStyleOptionSlider opt;
  opt.initFrom(bar);
  opt.subControls = QStyle::SC_All;
  opt.orientation = bar->orientation();
  opt.minimum = bar->minimum();
  opt.maximum = bar->maximum();
  opt.sliderPosition = bar->sliderPosition();
  opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  opt.upsideDown = bar->invertedAppearance();
  if (bar->orientation() == Qt::Horizontal)
    opt.state |= QStyle::State_Horizontal;
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

inline void sendMouse(QScrollBar *bar, QEvent::Type type, QPoint at,
                      Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(bar->mapToGlobal(at)),
                Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(bar, &e);
}

// Presses the thumb, moves it `pixels` along the bar (positive: towards the
// bottom or right) in `moves` equal steps, calling `duringDrag` after each
// move, then lets go where the last move ended. The pointer stays on the
// bar (a pointer far off it would make the thumb snap back).
inline void dragThumb(QScrollBar *bar, int pixels, int moves,
                      const std::function<void()> &duringDrag = {}) {
  const QPoint start = scrollBarPart(bar, QStyle::SC_ScrollBarSlider).center();
  const QPoint along =
      bar->orientation() == Qt::Vertical ? QPoint(0, 1) : QPoint(1, 0);
  sendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton);
  QPoint at = start;
  for (int i = 1; i <= moves; ++i) {
    at = start + along * (pixels * i / moves);
    const QRect inside = bar->rect().adjusted(1, 1, -1, -1);
    at = QPoint(std::clamp(at.x(), inside.left(), inside.right()),
                std::clamp(at.y(), inside.top(), inside.bottom()));
    sendMouse(bar, QEvent::MouseMove, at, Qt::LeftButton);
    if (duringDrag)
      duringDrag();
  }
  sendMouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// One click on the arrow that adds a step (bottom or right).
inline void clickAddArrow(QScrollBar *bar) {
  const QPoint at = scrollBarPart(bar, QStyle::SC_ScrollBarAddLine).center();
  sendMouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
  sendMouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

} // namespace testsupport
