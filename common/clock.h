#pragma once
// Where the programs take the local date and time from. Windows get a Clock
// so tests can set the time; programs pass the system clock.

#include <QDateTime>

namespace lab {

class Clock {
public:
  virtual ~Clock() = default;
  // Local date and time with milliseconds.
  virtual QDateTime now() const = 0;
  // Milliseconds since the epoch, for measuring spans: no look at the
  // time zone.
  virtual qint64 epochMs() const { return now().toMSecsSinceEpoch(); }
  QTime timeOfDay() const { return now().time(); }
  QDate date() const { return now().date(); }
};

class SystemClock final : public Clock {
public:
  QDateTime now() const override;
  qint64 epochMs() const override;
  // One shared instance for programs.
  static SystemClock &instance();
};

class ManualClock final : public Clock {
public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1),
                                                   QTime(0, 0)))
      : now_(start) {}
  QDateTime now() const override { return now_; }
  void set(QDateTime t) { now_ = t; }
  void setTime(QTime t) { now_.setTime(t); }
  // Crosses midnight into the next day, as the real clock does.
  void advanceMs(qint64 ms) { now_ = now_.addMSecs(ms); }

private:
  QDateTime now_;
};

} // namespace lab
