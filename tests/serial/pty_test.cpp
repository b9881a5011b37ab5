// The real port control over a pseudo-terminal pair the test makes itself.
#include "serial/portfactory.h"
#include "serial/qtcommport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace serial;

namespace {

struct PtyPair {
  int master = -1;
  QString slavePath;
  PtyPair() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
      return;
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    slavePath = QString::fromLocal8Bit(name);
  }
  ~PtyPair() {
    if (master >= 0)
      ::close(master);
  }
  QByteArray readMaster(int want, int timeoutMs) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < want && t.elapsed() < timeoutMs) {
      QCoreApplication::processEvents();
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
          out.append(buf, n);
      }
    }
    return out;
  }
};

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
  PtyPair pty;
  ASSERT_GE(pty.master, 0) << "openpty failed";
  qputenv("COM6", pty.slavePath.toLocal8Bit());
  QtCommPort port;
  port.setCommPort(6);
  ASSERT_TRUE(port.setSettings(QStringLiteral("9600,n,8,1")));
  port.setRThreshold(1);
  port.setPortOpen(true);
  qunsetenv("COM6");
  ASSERT_TRUE(port.portOpen()) << port.openError().toStdString();
  EXPECT_EQ(port.deviceName(), pty.slavePath);

  QByteArray all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));

  // Program to device.
  port.setOutput(QString::fromLatin1(all));
  EXPECT_EQ(pty.readMaster(256, 3000), all);

  // Device to program, through receive events.
  QByteArray received;
  int events = 0;
  QObject::connect(&port, &CommPort::OnComm, [&] {
    if (port.commEvent() != comEvReceive)
      return;
    ++events;
    received += port.input().toLatin1();
  });
  ASSERT_EQ(::write(pty.master, all.constData(), all.size()), all.size());
  pumpUntil([&] { return received.size() >= 256; }, 3000);
  EXPECT_EQ(received, all);
  EXPECT_GE(events, 1);
}

TEST(PtyPort, InputTakesWhatHasArrivedWithoutAnEvent) {
  // A caller that sends and reads at once sees what already waits.
  PtyPair pty;
  ASSERT_GE(pty.master, 0);
  qputenv("COM6", pty.slavePath.toLocal8Bit());
  QtCommPort port;
  port.setCommPort(6);
  port.setPortOpen(true);
  qunsetenv("COM6");
  ASSERT_TRUE(port.portOpen());
  ASSERT_EQ(::write(pty.master, "reply", 5), 5);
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
  port.setOutput(QStringLiteral("nothing happens"));
  EXPECT_EQ(port.input(), QString());
}

TEST(PtyPort, ComesBackAfterACablePullThroughAStableLink) {
  // A stable link names the device; pulling the cable closes the far end,
  // plugging it back makes a new device behind the same link.
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("COM6"));
  auto first = std::make_unique<PtyPair>();
  ASSERT_GE(first->master, 0);
  ASSERT_TRUE(QFile::link(first->slavePath, link));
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

  PtyPair second; // plugged back
  ASSERT_GE(second.master, 0);
  QFile::remove(link);
  ASSERT_TRUE(QFile::link(second.slavePath, link));
  pumpUntil([&] { return port.portOpen(); }, 3000);
  ASSERT_TRUE(port.portOpen());
  port.setOutput(QStringLiteral("GN\r"));
  EXPECT_EQ(second.readMaster(3, 2000), QByteArray("GN\r"));
}
