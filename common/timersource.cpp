#include "common/timersource.h"

#include <QTimer>
#include <algorithm>

namespace lab {

Timer::Timer(TimerSource &source, QObject *parent)
    : QObject(parent), backend_(source.makeBackend(*this)) {}

Timer::~Timer() = default;

void Timer::start() { backend_->start(interval_, singleShot_); }

void Timer::start(int ms) {
  interval_ = ms;
  start();
}

void Timer::stop() { backend_->stop(); }

void Timer::setInterval(int ms) {
  interval_ = ms;
  if (isActive())
    start();
}

void Timer::expire() {
  if (singleShot_)
    backend_->stop();
  emit timeout();
}

namespace {

class QtBackend final : public TimerBackend {
public:
  explicit QtBackend(Timer &timer) {
    // Polls and log ticks keep their interval: a coarse timer may move a
    // tick by 5 % of it (25 ms of the log's 500 ms) to save wake-ups.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer, &Timer::expire);
  }
  void start(int ms, bool singleShot) override {
    timer_.setSingleShot(singleShot);
    timer_.start(ms);
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }
  int remainingTime() const override { return timer_.remainingTime(); }

private:
  QTimer timer_;
};

} // namespace

std::unique_ptr<TimerBackend> QtTimerSource::makeBackend(Timer &timer) {
  return std::make_unique<QtBackend>(timer);
}

QtTimerSource &QtTimerSource::instance() {
  static QtTimerSource source;
  return source;
}

class SteppedTimers::Backend final : public TimerBackend {
public:
  Backend(SteppedTimers *owner, Timer &timer) : owner_(owner), timer_(timer) {}
  ~Backend() override {
    if (owner_)
      std::erase(owner_->backends_, this);
  }
  void start(int ms, bool singleShot) override {
    if (!owner_)
      return;
    // An interval of 0 runs out as soon as the loop is free; here that is
    // the next millisecond, so a repeating one cannot hold the time still.
    interval_ = std::max(ms, 1);
    singleShot_ = singleShot;
    due_ = owner_->now_ + interval_;
    order_ = ++owner_->order_;
    active_ = true;
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  int remainingTime() const override {
    return active_ && owner_ ? static_cast<int>(due_ - owner_->now_) : -1;
  }

  SteppedTimers *owner_;
  Timer &timer_;
  bool active_ = false;
  bool singleShot_ = false;
  int interval_ = 1;
  qint64 due_ = 0;
  quint64 order_ = 0;
};

SteppedTimers::SteppedTimers(ManualClock &clock)
    : clock_(clock), zero_(clock.now()) {}

SteppedTimers::~SteppedTimers() {
  for (Backend *b : backends_)
    b->owner_ = nullptr;
}

std::unique_ptr<TimerBackend> SteppedTimers::makeBackend(Timer &timer) {
  auto backend = std::make_unique<Backend>(this, timer);
  backends_.push_back(backend.get());
  return backend;
}

SteppedTimers::Backend *SteppedTimers::earliest() const {
  Backend *best = nullptr;
  for (Backend *b : backends_)
    if (b->active_ && (!best || b->due_ < best->due_ ||
                       (b->due_ == best->due_ && b->order_ < best->order_)))
      best = b;
  return best;
}

std::optional<qint64> SteppedTimers::nextDue() const {
  if (const Backend *b = earliest())
    return b->due_;
  return std::nullopt;
}

void SteppedTimers::setClock() { clock_.set(zero_.addMSecs(now_)); }

void SteppedTimers::passTo(qint64 ms) {
  if (ms <= now_)
    return;
  now_ = ms;
  setClock();
}

void SteppedTimers::advanceTo(qint64 ms) {
  while (Backend *b = earliest()) {
    if (b->due_ > ms)
      break;
    now_ = std::max(now_, b->due_);
    setClock();
    if (b->singleShot_) {
      b->active_ = false;
    } else {
      b->due_ += b->interval_;
      if (b->due_ <= now_) // late: the ticks missed meanwhile are lost
        b->due_ = now_ + b->interval_;
      b->order_ = ++order_;
    }
    b->timer_.expire();
  }
  if (ms > now_) {
    now_ = ms;
    setClock();
  }
}

} // namespace lab
