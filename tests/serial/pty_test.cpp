// The real port control over a pseudo-terminal pair the test makes itself.
#include "serial/portfactory.h"
#include "serial/qtcommport.h"
#include "tests/support/pseudoline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace serial;

namespace {

using testsupport::PseudoLine;

void pumpEvents() { QCoreApplication::processEvents(); }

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
  qputenv("COM6", pty.path().toLocal8Bit());
  QtCommPort port;
  port.setCommPort(6);
  ASSERT_TRUE(port.setSettings(QStringLiteral("9600,n,8,1")));
  port.setRThreshold(1);
  port.setPortOpen(true);
  qunsetenv("COM6");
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

TEST(PtyPort, InputTakesWhatHasArrivedWithoutAnEvent) {
  // A caller that sends and reads at once sees what already waits.
  PseudoLine pty;
  ASSERT_TRUE(pty.ok());
  qputenv("COM6", pty.path().toLocal8Bit());
  QtCommPort port;
  port.setCommPort(6);
  port.setPortOpen(true);
  qunsetenv("COM6");
  ASSERT_TRUE(port.portOpen());
  ASSERT_EQ(::write(pty.master(), "reply", 5), 5);
  QThread::msleep(20);
  EXPECT_EQ(port.input(), QStringLiteral("reply"));
  EXPECT_EQ(port.input(), QString());
}

TEST(PtyPort, MissingDeviceLeavesThePortClosed) {
  qputenv("COM6", "/nonexistent/ttyX");
  QtCommPort port;
  port.setCommPort(6);
  port.setPortOpen(true);
  qunsetenv("COM6");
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
  qputenv("COM6", link.toLocal8Bit());
  QtCommPort port;
  port.setCommPort(6);
  port.setRThreshold(1);
  port.setPortOpen(true);
  qunsetenv("COM6");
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
