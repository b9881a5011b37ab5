#include "kalvostation/repaintpacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kalvostation {

namespace {
bool isOperatorInput(QEvent::Type type) {
  switch (type) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::Wheel:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::ShortcutOverride:
  case QEvent::InputMethod:
  case QEvent::Enter:
  case QEvent::Leave:
  case QEvent::FocusIn:
  case QEvent::FocusOut:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::TabletPress:
  case QEvent::WindowActivate:
  case QEvent::WindowDeactivate:
    return true;
  default:
    return false;
  }
}
} // namespace

RepaintPacer::RepaintPacer(QWidget *window, int tickMs, QObject *parent,
                           lab::TimerSource &timers)
    : QObject(parent), window_(window), fallback_(timers) {
  fallback_.setSingleShot(true);
  fallback_.setInterval(2 * tickMs);
  connect(&fallback_, &lab::Timer::timeout, this, &RepaintPacer::paintHeld);
  // The update requests go to the window's widget; the operator's input
  // reaches its native window first, before any control sees it.
  window->installEventFilter(this);
  watchNativeWindow();
}

RepaintPacer::~RepaintPacer() = default;

void RepaintPacer::watchNativeWindow() {
  if (!window_ || !window_->windowHandle() ||
      watched_ == window_->windowHandle())
    return;
  watched_ = window_->windowHandle();
  watched_->installEventFilter(this);
}

bool RepaintPacer::interactive() const {
  return lastInput_.isValid() && lastInput_.elapsed() < InteractiveMs;
}

void RepaintPacer::release() {
  if (held_)
    paintHeld();
  else
    passNext_ = true; // the tick's own request is on its way
}

void RepaintPacer::paintHeld() {
  fallback_.stop();
  if (!held_ || !window_)
    return;
  held_ = false;
  sending_ = true;
  QEvent request(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(window_, &request);
  sending_ = false;
}

bool RepaintPacer::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (watched == window_ &&
      (type == QEvent::Show || type == QEvent::WinIdChange)) {
    watchNativeWindow();
    return false;
  }
  if (isOperatorInput(type)) {
    lastInput_.start();
    // What is held is shown now; the answer to the input follows at once.
    if (held_)
      QMetaObject::invokeMethod(this, &RepaintPacer::paintHeld,
                                Qt::QueuedConnection);
    return false;
  }
  if (type != QEvent::UpdateRequest || watched != window_ || sending_)
    return false;
  if (passNext_ || interactive() || !window_->isVisible()) {
    passNext_ = false;
    return false;
  }
  held_ = true;
  if (!fallback_.isActive())
    fallback_.start();
  return true;
}

} // namespace kalvostation
