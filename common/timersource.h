#pragma once
// Where the windows' timers take their time from. A window is built with a
// TimerSource and makes every timer it polls, logs or paints with from it:
// the programs pass the Qt one (real QTimers on the event loop), tests a
// SteppedTimers that a simulated clock drives, so a day of the plant runs
// in minutes and the same run gives the same result on any machine.

#include "common/clock.h"

#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace lab {

class Timer;

// What keeps one Timer running.
class TimerBackend {
public:
  virtual ~TimerBackend() = default;
  // (Re)starts: the timer runs out after `ms`, then every `ms` unless
  // single-shot.
  virtual void start(int ms, bool singleShot) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  // Milliseconds until it runs out; -1 when stopped.
  virtual int remainingTime() const = 0;
};

class TimerSource {
public:
  virtual ~TimerSource() = default;
  // The backend for `timer`; it calls timer.expire() when it runs out.
  virtual std::unique_ptr<TimerBackend> makeBackend(Timer &timer) = 0;
};

// A timer with the calls and the signal of a QTimer that the windows use.
class Timer : public QObject {
  Q_OBJECT
public:
  explicit Timer(TimerSource &source, QObject *parent = nullptr);
  ~Timer() override;

  void start();
  void start(int ms);
  void stop();
  bool isActive() const { return backend_->isActive(); }
  int interval() const { return interval_; }
  // As with a QTimer, a running timer starts over with the new interval.
  void setInterval(int ms);
  bool isSingleShot() const { return singleShot_; }
  void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
  int remainingTime() const { return backend_->remainingTime(); }

  // For the backend: the interval has run out.
  void expire();

signals:
  void timeout();

private:
  std::unique_ptr<TimerBackend> backend_;
  int interval_ = 0;
  bool singleShot_ = false;
};

// Real QTimers: what the programs run on.
class QtTimerSource final : public TimerSource {
public:
  std::unique_ptr<TimerBackend> makeBackend(Timer &timer) override;
  static QtTimerSource &instance();
};

// Timers on a simulated clock. Nothing runs by itself: advanceTo() moves
// the time and fires every timer that runs out on the way, in the order of
// their times (timers due at the same moment in the order they were
// started), each with the ManualClock set to its moment.
class SteppedTimers final : public TimerSource {
public:
  // Time 0 is the clock's time now.
  explicit SteppedTimers(ManualClock &clock);
  ~SteppedTimers() override;
  SteppedTimers(const SteppedTimers &) = delete;
  SteppedTimers &operator=(const SteppedTimers &) = delete;

  std::unique_ptr<TimerBackend> makeBackend(Timer &timer) override;

  // Milliseconds since time 0.
  qint64 now() const { return now_; }
  // When the next running timer runs out; empty when none runs.
  std::optional<qint64> nextDue() const;
  // Fires what is due up to and including `ms`, then leaves the clock at
  // `ms`; an earlier time than now() fires nothing.
  void advanceTo(qint64 ms);
  void advanceBy(qint64 ms) { advanceTo(now_ + ms); }
  // Moves the time as a window's blocked thread lets it pass: nothing
  // fires; what fell due meanwhile fires once at the next advanceTo(), late,
  // as a QTimer does after a block, and goes on from there.
  void passTo(qint64 ms);
  // The clock is set by `ms` (an operator, the time service): what the
  // clock says jumps, the timers run on as before.
  void setClockBy(qint64 ms) {
    zero_ = zero_.addMSecs(ms);
    setClock();
  }

private:
  class Backend;
  void setClock();
  Backend *earliest() const;

  ManualClock &clock_;
  QDateTime zero_;
  qint64 now_ = 0;
  quint64 order_ = 0;
  std::vector<Backend *> backends_;
};

} // namespace lab
