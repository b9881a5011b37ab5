#pragma once
// Lets a window's repaints ride on its chart tick.
//
// The instruments' answers arrive one by one, some twenty a second, and each
// new value would otherwise cost the window a paint pass and a flush to the
// display of its own. Between two ticks the pacer holds the window's update
// request back; the tick lets it go, so every caption that changed since is
// painted in the tick's own pass, at most one tick late. While the operator
// works the window (a key, a click, the mouse over it) nothing is held, and
// if no tick comes a fallback timer lets a held request go after two tick
// intervals, so nothing ever stays unpainted.

#include "common/timersource.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace kalvostation {

class RepaintPacer : public QObject {
  Q_OBJECT
public:
  // `tickMs`: the interval of the tick that calls release(); the fallback
  // runs on the window's timers.
  RepaintPacer(QWidget *window, int tickMs, QObject *parent = nullptr,
               lab::TimerSource &timers = lab::QtTimerSource::instance());
  ~RepaintPacer() override;

  // The tick: paints what is held now, and lets the next request pass.
  void release();

  // A request is being held.
  bool holding() const { return held_; }
  // The operator worked the window a moment ago: nothing is held.
  bool interactive() const;

  // Input this recent keeps every repaint immediate.
  static constexpr int InteractiveMs = 300;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void paintHeld();
  void watchNativeWindow();

  QPointer<QWidget> window_;
  QPointer<QWindow> watched_;
  lab::Timer fallback_;
  QElapsedTimer lastInput_;
  bool held_ = false;
  bool passNext_ = true;
  bool sending_ = false;
};

} // namespace kalvostation
