// The stepped timers fire as a window's QTimers would, only on a clock the
// test moves; the Qt source keeps real QTimers.

#include "common/timersource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Fired {
  std::string name;
  qint64 at;
  QTime clock;
  bool operator==(const Fired &) const = default;
};

class SteppedTimersTest : public ::testing::Test {
protected:
  lab::ManualClock clock{QDateTime(QDate(2026, 6, 10), QTime(23, 59, 59))};
  lab::SteppedTimers timers{clock};
  std::vector<Fired> fired;
  void watch(lab::Timer &t, const char *name) {
    QObject::connect(&t, &lab::Timer::timeout, [this, &t, name] {
      fired.push_back({name, timers.now(), clock.timeOfDay()});
      (void)t;
    });
  }
};

TEST_F(SteppedTimersTest, FireInTimeOrderWithTheClockAtTheirMoment) {
  lab::Timer fast(timers), slow(timers), once(timers);
  fast.setInterval(300);
  slow.setInterval(500);
  once.setInterval(400);
  once.setSingleShot(true);
  watch(fast, "fast");
  watch(slow, "slow");
  watch(once, "once");
  slow.start(); // started first: first at a shared moment
  fast.start();
  once.start();
  timers.advanceTo(1500);
  const std::vector<Fired> want = {
      {"fast", 300, QTime(23, 59, 59, 300)},
      {"once", 400, QTime(23, 59, 59, 400)},
      {"slow", 500, QTime(23, 59, 59, 500)},
      {"fast", 600, QTime(23, 59, 59, 600)},
      {"fast", 900, QTime(23, 59, 59, 900)},
      {"slow", 1000, QTime(0, 0)}, // across midnight, as the real clock
      {"fast", 1200, QTime(0, 0, 0, 200)},
      {"slow", 1500, QTime(0, 0, 0, 500)},
      {"fast", 1500, QTime(0, 0, 0, 500)},
  };
  EXPECT_EQ(fired, want);
  EXPECT_FALSE(once.isActive());
  EXPECT_EQ(clock.date(), QDate(2026, 6, 11));
  EXPECT_EQ(timers.nextDue(), 1800);
}

TEST_F(SteppedTimersTest, AHandlerStopsAndRestartsTimers) {
  lab::Timer a(timers), b(timers);
  a.setInterval(100);
  b.setInterval(250);
  watch(a, "a");
  watch(b, "b");
  // a's second tick stops b and gives itself a new interval, which
  // starts it over from that moment (as QTimer::setInterval does).
  int ticks = 0;
  QObject::connect(&a, &lab::Timer::timeout, [&] {
    if (++ticks == 2) {
      b.stop();
      a.setInterval(1000);
    }
  });
  a.start();
  b.start();
  timers.advanceTo(1300);
  const std::vector<std::string> names = [&] {
    std::vector<std::string> n;
    for (const Fired &f : fired)
      n.push_back(f.name + "@" + std::to_string(f.at));
    return n;
  }();
  EXPECT_EQ(names, (std::vector<std::string>{"a@100", "a@200", "a@1200"}));
  EXPECT_EQ(a.remainingTime(), 900);
  EXPECT_EQ(b.remainingTime(), -1);
  // Nothing runs backwards, and a stopped source fires nothing.
  timers.advanceTo(50);
  EXPECT_EQ(timers.now(), 1300);
}

TEST_F(SteppedTimersTest, AZeroIntervalStillLetsTimeMove) {
  lab::Timer idle(timers);
  watch(idle, "idle");
  idle.start(0);
  timers.advanceTo(5);
  EXPECT_EQ(fired.size(), 5u);
}

TEST(QtTimerSource, RealTimersRunOnTheEventLoop) {
  lab::Timer t(lab::QtTimerSource::instance());
  t.setSingleShot(true);
  int fired = 0;
  QObject::connect(&t, &lab::Timer::timeout, [&] { ++fired; });
  t.start(10);
  EXPECT_TRUE(t.isActive());
  QElapsedTimer waited;
  waited.start();
  while (fired == 0 && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(t.isActive());
}

} // namespace

namespace {

// A blocked thread: the time passes, nothing fires; afterwards each timer
// that fell due fires once, late, and keeps its interval from there.
TEST_F(SteppedTimersTest, AfterABlockEachOverdueTimerFiresOnceLate) {
  lab::Timer poll(timers);
  poll.setInterval(100);
  watch(poll, "poll");
  poll.start();
  timers.advanceTo(100);
  timers.passTo(450);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(clock.timeOfDay(), QTime(23, 59, 59, 450));
  timers.advanceTo(600);
  std::vector<qint64> at;
  for (const Fired &f : fired)
    at.push_back(f.at);
  EXPECT_EQ(at, (std::vector<qint64>{100, 450, 550}));
}

} // namespace
