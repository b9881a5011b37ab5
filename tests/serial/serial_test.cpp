#include "serial/memorycommport.h"
#include "serial/portfactory.h"
#include "serial/portmap.h"
#include "serial/portstatus.h"
#include "serial/qtcommport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace serial;

TEST(LineSettings, ParsesTheSettingsStrings) {
  struct Case {
    const char *text;
    bool ok;
    int baud;
    char parity;
    int data;
    int stopTimesTen;
  };
  const Case cases[] = {
      {"9600,n,8,1", true, 9600, 'n', 8, 10},
      {"38400,N,8,1", true, 38400, 'n', 8, 10},
      {"19200,e,7,2", true, 19200, 'e', 7, 20},
      {"1200,o,5,1.5", true, 1200, 'o', 5, 15},
      {"9600,n,8", false, 0, 0, 0, 0},
      {"fast,n,8,1", false, 0, 0, 0, 0},
      {"9600,x,8,1", false, 0, 0, 0, 0},
      {"9600,n,9,1", false, 0, 0, 0, 0},
      {"9600,n,8,3", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    const auto s = LineSettings::parse(QString::fromLatin1(c.text));
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (!s)
      continue;
    EXPECT_EQ(s->baud, c.baud);
    EXPECT_EQ(s->parity, c.parity);
    EXPECT_EQ(s->dataBits, c.data);
    EXPECT_EQ(s->stopBitsTimesTen, c.stopTimesTen);
  }
  MemoryCommPort p;
  EXPECT_TRUE(p.setSettings(QStringLiteral("19200,n,8,1")));
  EXPECT_FALSE(p.setSettings(QStringLiteral("nonsense")));
  EXPECT_EQ(p.settings(), QStringLiteral("19200,n,8,1")); // old one kept
  EXPECT_NEAR(p.lineSettings().microsecondsPerChar(), 520.8, 0.1);
}

TEST(MemoryPort, DeliversChunksAsReceiveEvents) {
  MemoryCommPort p;
  QStringList seen;
  QObject::connect(&p, &CommPort::OnComm, [&] {
    if (p.commEvent() == comEvReceive)
      seen << p.input();
  });
  p.setRThreshold(1);
  p.feed("dropped while closed");
  p.setPortOpen(true);
  ASSERT_TRUE(p.portOpen());
  p.feed(QByteArray("\x00\xff\r", 3));
  p.feedBytewise("ab");
  ASSERT_EQ(seen.size(), 3);
  EXPECT_EQ(seen[0], QString::fromLatin1("\x00\xff\r", 3));
  EXPECT_EQ(seen[0][1].unicode(), 0xFF);
  EXPECT_EQ(seen[2], QStringLiteral("b"));
  EXPECT_EQ(p.input(), QString()); // nothing left waiting
}

TEST(MemoryPort, OutputIsSentUnchangedAndOnlyWhileOpen) {
  MemoryCommPort p;
  p.setOutput(QStringLiteral("lost"));
  EXPECT_TRUE(p.sent().isEmpty());
  p.setPortOpen(true);
  QString all;
  for (int i = 0; i < 256; ++i)
    all.append(QChar(i));
  p.setOutput(QStringLiteral("SOR0\r"));
  p.setOutput(all);
  ASSERT_EQ(p.writes().size(), 2);
  EXPECT_EQ(p.writes()[0], QByteArray("SOR0\r"));
  ASSERT_EQ(p.writes()[1].size(), 256);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(static_cast<unsigned char>(p.writes()[1][i]), i);
}

TEST(MemoryPort, LineEventsCarryTheirCodes) {
  MemoryCommPort p;
  QList<int> codes;
  QObject::connect(&p, &CommPort::OnComm, [&] { codes << p.commEvent(); });
  p.setPortOpen(true);
  p.setCts(true);
  p.setCts(true); // no change, no event
  p.setDsr(true);
  p.setCd(true);
  p.ring();
  p.raiseEvent(comEventFrame);
  EXPECT_EQ(codes, (QList<int>{comEvCTS, comEvDSR, comEvCD, comEvRing,
                               comEventFrame}));
  EXPECT_TRUE(p.ctsHolding());
  EXPECT_EQ(p.commEvent(), comEventFrame); // the last event stays readable
}

TEST(MemoryPort, EventsDuringAHandlerWaitForItsEnd) {
  MemoryCommPort p;
  p.setRThreshold(1);
  p.setPortOpen(true);
  int depth = 0, maxDepth = 0, calls = 0;
  QObject::connect(&p, &CommPort::OnComm, [&] {
    ++depth;
    ++calls;
    maxDepth = std::max(maxDepth, depth);
    if (calls == 1)
      p.ring(); // raised inside the handler
    --depth;
  });
  p.feed("x");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(maxDepth, 1);
}

TEST(MemoryPort, MissingPortStaysClosedAndSendsNothing) {
  MemoryPortFactory factory;
  factory.setMissing({8});
  QObject owner;
  CommPort *p8 = factory.create(&owner);
  CommPort *p3 = factory.create(&owner);
  p8->setCommPort(8);
  p3->setCommPort(3);
  p8->setPortOpen(true);
  p3->setPortOpen(true);
  EXPECT_FALSE(p8->portOpen());
  EXPECT_FALSE(p8->openError().isEmpty());
  EXPECT_TRUE(p3->portOpen());
  p8->setOutput(QStringLiteral("x"));
  EXPECT_TRUE(factory.port(8)->sent().isEmpty());
  EXPECT_EQ(factory.port(3), p3);
  EXPECT_EQ(factory.port(5), nullptr);
}

class PortMapTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    qunsetenv("COM5");
    qunsetenv("COM7");
  }
  void TearDown() override {
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("COM5");
    qunsetenv("COM7");
  }
  void writeConfig(const QByteArray &text) {
    QDir().mkpath(dir.path() + QStringLiteral("/labsuite"));
    QFile f(portsConfigPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QTemporaryDir dir;
};

TEST_F(PortMapTest, EnvironmentThenFileThenDefault) {
  EXPECT_EQ(portsConfigPath(), dir.path() + "/labsuite/ports.conf");
  EXPECT_EQ(devicePathForPort(8), QStringLiteral("/dev/ttyS7"));
  EXPECT_EQ(devicePathForPort(1), QStringLiteral("/dev/ttyS0"));
  writeConfig("# station\n com7 = /dev/ttyUSB1 \nCOM5=/dev/ttyACM0\nbroken\n"
              "COM9=\n");
  EXPECT_EQ(devicePathForPort(7), QStringLiteral("/dev/ttyUSB1"));
  EXPECT_EQ(devicePathForPort(5), QStringLiteral("/dev/ttyACM0"));
  EXPECT_EQ(devicePathForPort(9), QStringLiteral("/dev/ttyS8")); // empty path
  qputenv("COM5", "/dev/pts/9");
  EXPECT_EQ(devicePathForPort(5), QStringLiteral("/dev/pts/9"));
}

// A ports file that is not a short list of ports is not read: nothing
// waits on it and nothing reads it without end, the ports it would map
// stay closed, and the status line names the file and the reason.
TEST_F(PortMapTest, AFileThatIsNoListOfPortsIsRefusedAndNamed) {
  QDir().mkpath(dir.path() + QStringLiteral("/labsuite"));
  const QByteArray config = QFile::encodeName(portsConfigPath());
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *reason;
  };
  const Case cases[] = {
      {"FIFO without writer",
       [&] { ASSERT_EQ(::mkfifo(config.constData(), 0644), 0); },
       "not a regular file"},
      {"endless device",
       [&] { ASSERT_EQ(::symlink("/dev/zero", config.constData()), 0); },
       "not a regular file"},
      {"huge file",
       [&] {
         QFile f(portsConfigPath());
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         ASSERT_TRUE(f.resize(MaxPortsConfigBytes + 1));
       },
       "larger than"},
  };
  for (const Case &c : cases) {
    QFile::remove(portsConfigPath());
    c.make();
    QElapsedTimer t;
    t.start();
    const PortLookup lookup = lookupPort(3);
    EXPECT_LT(t.elapsed(), 1000) << c.what;
    EXPECT_TRUE(lookup.unknown) << c.what;
    EXPECT_TRUE(lookup.fileProblem.contains(portsConfigPath())) << c.what;
    EXPECT_TRUE(lookup.fileProblem.contains(QLatin1String(c.reason)))
        << lookup.fileProblem.toStdString();

    QtCommPort port;
    port.setCommPort(3);
    port.setPortOpen(true);
    EXPECT_FALSE(port.portOpen()) << c.what;
    const PortStatus status =
        describeClosedPorts({&port}, QStringLiteral("nicht verfügbar"));
    EXPECT_TRUE(status.text.startsWith(QStringLiteral("COM3 nicht verfügbar")))
        << status.text.toStdString();
    EXPECT_TRUE(status.text.contains(portsConfigPath()))
        << status.text.toStdString();
    // The environment still names a port's device.
    qputenv("COM5", "/dev/pts/9");
    EXPECT_FALSE(lookupPort(5).unknown);
    EXPECT_EQ(lookupPort(5).device, QStringLiteral("/dev/pts/9"));
    qunsetenv("COM5");
  }
}

TEST_F(PortMapTest, LinesWithControlCharactersAreRefusedByNumber) {
  writeConfig(QByteArray("COM3=/dev/ttyUSB0\nCOM7=/dev/tty\0USB1\n"
                         "COM5=/dev/\tpump\nCOM4=/dev/ttyACM0\r\n",
                         72));
  const PortLookup seven = lookupPort(7);
  EXPECT_TRUE(seven.unknown);
  EXPECT_TRUE(seven.fileProblem.contains(QStringLiteral("Zeile 2")))
      << seven.fileProblem.toStdString();
  EXPECT_TRUE(seven.fileProblem.contains(QStringLiteral("Code 0")));
  EXPECT_TRUE(lookupPort(5).unknown);
  // The other lines still count, a CR LF line end too; the file's fault
  // is told with them as well.
  const PortLookup three = lookupPort(3);
  EXPECT_FALSE(three.unknown);
  EXPECT_EQ(three.device, QStringLiteral("/dev/ttyUSB0"));
  EXPECT_TRUE(three.fileProblem.contains(portsConfigPath()));
  EXPECT_EQ(lookupPort(4).device, QStringLiteral("/dev/ttyACM0"));
  QtCommPort port;
  port.setCommPort(7);
  port.setPortOpen(true);
  EXPECT_FALSE(port.portOpen());
  EXPECT_TRUE(port.openError().contains(QStringLiteral("Steuerzeichen")));
  EXPECT_TRUE(describeClosedPorts({&port}, QStringLiteral("x"))
                  .text.contains(QStringLiteral("Zeile 2")));
}
