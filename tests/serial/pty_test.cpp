// The real port control over a pseudo-terminal pair the test makes itself.
#include "serial/portfactory.h"
#include "serial/qtcommport.h"
#include "tests/support/pseudoline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <unistd.h>

using namespace serial;

namespace {

using testsupport::PseudoLine;

void pumpEvents() { QCoreApplication::processEvents(); }

// Opens the port as COM6 on the given device, through the environment's
// mapping the programs use.
void openAsCom6(QtCommPort &port, const QByteArray &device) {
  qputenv("COM6", device);
  port.setCommPort(6);
  port.setPortOpen(true);
  qunsetenv("COM6");
}

void pumpUntil(const std::function<bool()> &done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

} // namespace

TEST(PtyPort, EveryByteValuePassesBothWaysUnchanged) {
  PseudoLine pty;
  ASSERT_TRUE(pty.ok()) << "openpty failed";
  QtCommPort port;
  ASSERT_TRUE(port.setSettings(QStringLiteral("9600,n,8,1")));
  port.setRThreshold(1);
  openAsCom6(port, pty.path().toLocal8Bit());
  ASSERT_TRUE(port.portOpen()) << port.openError().toStdString();
  EXPECT_EQ(port.deviceName(), pty.path());

  QByteArray all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));

  // Program to device.
  port.setOutput(QString::fromLatin1(all));
  EXPECT_EQ(pty.read(256, 3000, pumpEvents), all);

  // Device to program, through receive events.
  QByteArray received;
  int events = 0;
  QObject::connect(&port, &CommPort::OnComm, [&] {
    if (port.commEvent() != comEvReceive)
      return;
    ++events;
    received += port.input().toLatin1();
  });
  ASSERT_EQ(::write(pty.master(), all.constData(), all.size()), all.size());
  pumpUntil([&] { return received.size() >= 256; }, 3000);
  EXPECT_EQ(received, all);
  EXPECT_GE(events, 1);
}

TEST(PtyPort, OutputTheDriverCannotTakeAtOnceFollowsInOrder) {
  // Requests go straight to the driver; what does not fit while the device
  // is not reading waits, and later output queues behind it.
  PseudoLine pty;
  ASSERT_TRUE(pty.ok());
  QtCommPort port;
  openAsCom6(port, pty.path().toLocal8Bit());
  ASSERT_TRUE(port.portOpen());
  QByteArray first(256 * 1024, '\0');
  for (qsizetype i = 0; i < first.size(); ++i)
    first[i] = static_cast<char>('a' + i % 26);
  const QByteArray second = "#021\r";
  port.setOutput(QString::fromLatin1(first));
  port.setOutput(QString::fromLatin1(second));
  EXPECT_EQ(pty.read(first.size() + second.size(), 20000, pumpEvents),
            first + second);
}

TEST(PtyPort, InputTakesWhatHasArrivedWithoutAnEvent) {
  // A caller that sends and reads at once sees what already waits.
  PseudoLine pty;
  ASSERT_TRUE(pty.ok());
  QtCommPort port;
  openAsCom6(port, pty.path().toLocal8Bit());
  ASSERT_TRUE(port.portOpen());
  ASSERT_EQ(::write(pty.master(), "reply", 5), 5);
  // No event loop runs here: input() itself must take what has crossed the
  // line, however long the crossing takes on a busy machine.
  QString got;
  QDeadlineTimer deadline(5000);
  while (got.size() < 5 && !deadline.hasExpired()) {
    got += port.input();
    if (got.size() < 5)
      QThread::msleep(2);
  }
  EXPECT_EQ(got, QStringLiteral("reply"));
  EXPECT_EQ(port.input(), QString());
}

TEST(PtyPort, MissingDeviceLeavesThePortClosed) {
  QtCommPort port;
  openAsCom6(port, "/nonexistent/ttyX");
  EXPECT_FALSE(port.portOpen());
  EXPECT_FALSE(port.openError().isEmpty());
  EXPECT_EQ(port.openFailure(), OpenFailure::NoDevice);
  port.setOutput(QStringLiteral("nothing happens"));
  EXPECT_EQ(port.input(), QString());
}

TEST(PtyPort, ADeviceAnotherPortHoldsIsBusy) {
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  qputenv("COM6", line.path().toLocal8Bit());
  QtCommPort first, second;
  for (QtCommPort *p : {&first, &second}) {
    p->setCommPort(6);
    p->setPortOpen(true);
  }
  qunsetenv("COM6");
  ASSERT_TRUE(first.portOpen());
  EXPECT_FALSE(second.portOpen());
  // Held by the first (its lock, or the exclusive open): the user may
  // open the device, so it is no matter of permissions.
  EXPECT_EQ(second.openFailure(), OpenFailure::Busy)
      << second.openError().toStdString();
}

TEST(PtyPort, ComesBackAfterACablePullThroughAStableLink) {
  // A stable link names the device; pulling the cable closes the far end,
  // plugging it back makes a new device behind the same link.
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("COM6"));
  auto first = std::make_unique<PseudoLine>();
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(QFile::link(first->path(), link));
  QtCommPort port;
  port.setRThreshold(1);
  openAsCom6(port, link.toLocal8Bit());
  ASSERT_TRUE(port.portOpen());

  first.reset(); // cable pulled
  pumpUntil([&] { return !port.portOpen(); }, 3000);
  EXPECT_FALSE(port.portOpen());
  port.setOutput(QStringLiteral("dropped")); // no crash while it is away

  PseudoLine second; // plugged back
  ASSERT_TRUE(second.ok());
  QFile::remove(link);
  ASSERT_TRUE(QFile::link(second.path(), link));
  pumpUntil([&] { return port.portOpen(); }, 3000);
  ASSERT_TRUE(port.portOpen());
  port.setOutput(QStringLiteral("GN\r"));
  EXPECT_EQ(second.read(3, 2000, pumpEvents), QByteArray("GN\r"));
}

// An adapter plugged in after the start: its stable name appears once it
// is in, and the port opens on its own within the second it is tried
// again, says so and clears its reason. Closed on purpose, it stays so.
TEST(PtyPort, ADeviceMissingAtTheOpenOpensOnceItAppears) {
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("usb-FTDI_A1-if00-port0"));
  QtCommPort port;
  port.setRThreshold(1);
  int reconnects = 0;
  QObject::connect(&port, &CommPort::reconnected, [&] { ++reconnects; });
  openAsCom6(port, link.toLocal8Bit());
  ASSERT_FALSE(port.portOpen());
  EXPECT_EQ(port.openFailure(), OpenFailure::NoDevice);
  pumpUntil([] { return false; }, 1300); // tried again, still missing
  EXPECT_FALSE(port.portOpen());
  EXPECT_EQ(reconnects, 0);

  PseudoLine line;
  ASSERT_TRUE(line.ok());
  ASSERT_TRUE(QFile::link(line.path(), link));
  QElapsedTimer appeared;
  appeared.start();
  pumpUntil([&] { return port.portOpen(); }, 3000);
  ASSERT_TRUE(port.portOpen());
  EXPECT_LE(appeared.elapsed(), 1500);
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(port.openFailure(), OpenFailure::None);
  EXPECT_TRUE(port.openError().isEmpty());
  port.setOutput(QStringLiteral("SOR0\r"));
  EXPECT_EQ(line.read(5, 2000, pumpEvents), QByteArray("SOR0\r"));

  // Closed by the program while missing: no retry opens it behind its back.
  port.setPortOpen(false);
  QtCommPort other;
  const QString gone = dir.filePath(QStringLiteral("later"));
  openAsCom6(other, gone.toLocal8Bit());
  other.setPortOpen(false);
  PseudoLine late;
  ASSERT_TRUE(late.ok());
  ASSERT_TRUE(QFile::link(late.path(), gone));
  pumpUntil([] { return false; }, 1300);
  EXPECT_FALSE(other.portOpen());
}

TEST(PtyPort, AReadThatFindsNothingIsNoLoss) {
  // Two lines with bytes waiting when the event loop looks: both read
  // notifications are due in the same pass. Whichever comes first, its
  // handler takes the other line's bytes through input(), so the other
  // notification then reads nothing. What errno holds at that moment is
  // what the last call of the program left, here as in a desktop session
  // (whose X connection is read without waiting) a read that found
  // nothing, EAGAIN. None of it is a device gone: the ports stay open and
  // later bytes raise their events as before.
  PseudoLine lineA, lineB;
  ASSERT_TRUE(lineA.ok() && lineB.ok());
  QtCommPort a, b;
  QByteArray got[2];
  int lost = 0;
  for (QtCommPort *port : {&a, &b}) {
    port->setRThreshold(1);
    QObject::connect(port, &CommPort::connectionLost, [&] { ++lost; });
    QObject::connect(port, &CommPort::OnComm, [&, port] {
      if (port->commEvent() != comEvReceive)
        return;
      got[0] += a.input().toLatin1();
      got[1] += b.input().toLatin1();
      char c;
      EXPECT_EQ(::read(lineA.master(), &c, 1), -1); // nothing: EAGAIN
    });
  }
  openAsCom6(a, lineA.path().toLocal8Bit());
  openAsCom6(b, lineB.path().toLocal8Bit());
  ASSERT_TRUE(a.portOpen() && b.portOpen());

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const QByteArray text = "#02+21.4\r" + QByteArray::number(round);
    ASSERT_TRUE(lineA.write(text) && lineB.write(text));
    // Both lines readable before the loop polls them once.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    pumpUntil([&] { return lost > 0; }, 200);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(a.portOpen() && b.portOpen());
    pumpUntil([&] { return got[0].endsWith(text) && got[1].endsWith(text); },
              3000);
    EXPECT_TRUE(got[0].endsWith(text)) << got[0].toStdString();
    EXPECT_TRUE(got[1].endsWith(text)) << got[1].toStdString();
  }
}

// ---------------------------------------------------------------------------
// Modem lines. Pseudo-terminals have none, so a stand-in driver gives the
// port its lines; its wait blocks in a real read (of a pipe the test
// writes to), which the port's helper thread must be woken from.

namespace {

struct FakeLines {
  std::mutex m;
  ModemLines lines;
  ModemLineCounts counts;
  bool canWait = true;
  int pipe[2] = {-1, -1};
  std::atomic<int> waits{0};
};
FakeLines *fake = nullptr;

std::optional<ModemLines> fakeRead(int) {
  std::lock_guard lock(fake->m);
  return fake->lines;
}
std::optional<ModemLineCounts> fakeCounts(int) {
  std::lock_guard lock(fake->m);
  return fake->counts;
}
int fakeWait(int) {
  ++fake->waits;
  if (!fake->canWait)
    return -EINVAL;
  char c;
  const ssize_t r = ::read(fake->pipe[0], &c, 1);
  return r == 1 ? 0 : -errno;
}
const ModemLineDriver fakeDriver{fakeRead, fakeCounts, fakeWait};

class PtyLines : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty->ok());
    ASSERT_EQ(::pipe(lines.pipe), 0);
    fake = &lines;
    QtCommPort::setModemLineDriver(&fakeDriver);
  }
  void TearDown() override {
    port.reset();
    QtCommPort::setModemLineDriver(nullptr);
    fake = nullptr;
    ::close(lines.pipe[0]);
    ::close(lines.pipe[1]);
  }
  void open(bool lineEvents) {
    qputenv("COM6", pty->path().toLocal8Bit());
    port = std::make_unique<QtCommPort>();
    port->setCommPort(6);
    port->setRThreshold(1);
    port->setModemLineEvents(lineEvents);
    QObject::connect(port.get(), &CommPort::OnComm,
                     [this] { events.append(port->commEvent()); });
    port->setPortOpen(true);
    qunsetenv("COM6");
    ASSERT_TRUE(port->portOpen());
  }
  // The device changes its lines; the driver counts the changes.
  void change(const std::function<void(FakeLines &)> &how) {
    {
      std::lock_guard lock(lines.m);
      how(lines);
    }
    ASSERT_EQ(::write(lines.pipe[1], "x", 1), 1);
  }

  std::unique_ptr<PseudoLine> pty = std::make_unique<PseudoLine>();
  FakeLines lines;
  std::unique_ptr<QtCommPort> port;
  QList<int> events;
};

} // namespace

TEST_F(PtyLines, APortWithoutLineEventsIsNotWatchedButReadsItsLines) {
  open(false);
  EXPECT_FALSE(port->waitingOnLines());
  EXPECT_FALSE(port->pollingLines());
  {
    std::lock_guard lock(lines.m);
    lines.lines.cts = true;
    lines.lines.cd = true;
  }
  EXPECT_TRUE(port->ctsHolding());
  EXPECT_TRUE(port->cdHolding());
  EXPECT_FALSE(port->dsrHolding());
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(lines.waits, 0);
  EXPECT_TRUE(events.isEmpty());
}

TEST_F(PtyLines, LineChangesRaiseTheirEventsFromTheDriversWait) {
  open(true);
  ASSERT_TRUE(port->waitingOnLines());
  EXPECT_FALSE(port->pollingLines());

  change([](FakeLines &l) {
    l.lines.cts = true;
    ++l.counts.cts;
  });
  pumpUntil([&] { return !events.isEmpty(); }, 3000);
  EXPECT_EQ(events, QList<int>{comEvCTS});
  EXPECT_TRUE(port->ctsHolding());

  // A ring pulse that is over before the line is read: only the count
  // moved.
  events.clear();
  change([](FakeLines &l) { ++l.counts.ring; });
  pumpUntil([&] { return !events.isEmpty(); }, 3000);
  EXPECT_EQ(events, QList<int>{comEvRing});

  events.clear();
  change([](FakeLines &l) {
    l.lines.dsr = true;
    l.lines.cd = true;
    ++l.counts.dsr;
    ++l.counts.cd;
  });
  pumpUntil([&] { return events.size() >= 2; }, 3000);
  EXPECT_EQ(events, (QList<int>{comEvDSR, comEvCD}));

  // Closing wakes the helper thread out of its wait.
  QElapsedTimer t;
  t.start();
  port->setPortOpen(false);
  EXPECT_FALSE(port->waitingOnLines());
  EXPECT_LT(t.elapsed(), 2000);
}

TEST_F(PtyLines, LinesArePolledWhereTheDriverCannotWait) {
  lines.canWait = false;
  open(true);
  pumpUntil([&] { return port->pollingLines(); }, 3000);
  ASSERT_TRUE(port->pollingLines());
  EXPECT_FALSE(port->waitingOnLines());
  {
    std::lock_guard lock(lines.m);
    lines.lines.cts = true;
    ++lines.counts.cts;
  }
  pumpUntil([&] { return !events.isEmpty(); }, 3000);
  EXPECT_EQ(events, QList<int>{comEvCTS});

  // Switched off while open: no more watching.
  port->setModemLineEvents(false);
  EXPECT_FALSE(port->pollingLines());
}

TEST_F(PtyLines, APulledCableIsNoticedWithinASecondWatchedOrNot) {
  // No port polls for the hang-up; the read notifier wakes on it.
  for (const bool lineEvents : {false, true}) {
    SCOPED_TRACE(lineEvents);
    pty = std::make_unique<PseudoLine>();
    ASSERT_TRUE(pty->ok());
    open(lineEvents);
    EXPECT_EQ(port->waitingOnLines(), lineEvents);
    EXPECT_FALSE(port->pollingLines());
    bool lost = false;
    QObject::connect(port.get(), &CommPort::connectionLost,
                     [&] { lost = true; });
    QElapsedTimer t;
    t.start();
    pty.reset(); // cable pulled
    pumpUntil([&] { return lost; }, 3000);
    EXPECT_TRUE(lost);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(port->portOpen());
    EXPECT_FALSE(port->waitingOnLines());
  }
}
