#include "common/logging.h"
#include "serial/memorycommport.h"
#include "serial/portassign.h"
#include "serial/portfactory.h"
#include "serial/portmap.h"
#include "serial/portstatus.h"
#include "serial/qtcommport.h"
#include "skiprule.h"
#include "tests/support/diskfaults.h"
#include "tests/support/writecases.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    for (const char *v : {"COM1", "COM3", "COM5", "COM7", "COM8"})
      qunsetenv(v);
  }
  void TearDown() override {
    qunsetenv("XDG_CONFIG_HOME");
    for (const char *v : {"COM1", "COM3", "COM5", "COM7", "COM8"})
      qunsetenv(v);
  }
  QByteArray readConfig() {
    QFile f(portsConfigPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    const PortStatus status = describeClosedPorts({&port});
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
  EXPECT_TRUE(
      describeClosedPorts({&port}).text.contains(QStringLiteral("Zeile 2")));
}

TEST_F(PortMapTest, ResolutionSaysWhereTheDeviceCameFrom) {
  writeConfig("COM7=/dev/ttyUSB1\n");
  qputenv("COM5", "/dev/pts/9");
  const struct {
    int number;
    QString device;
    PortSource source;
  } cases[] = {
      {5, QStringLiteral("/dev/pts/9"), PortSource::Environment},
      {7, QStringLiteral("/dev/ttyUSB1"), PortSource::File},
      {8, QStringLiteral("/dev/ttyS7"), PortSource::Default},
  };
  for (const auto &c : cases) {
    const PortResolution r = resolvePort(c.number);
    EXPECT_EQ(r.device, c.device) << c.number;
    EXPECT_EQ(r.source, c.source) << c.number;
  }
  // The variable hides the file's entry but does not remove it.
  qputenv("COM7", "/dev/pts/3");
  EXPECT_EQ(resolvePort(7).source, PortSource::Environment);
  EXPECT_EQ(portsFileEntry(7), QStringLiteral("/dev/ttyUSB1"));
}

TEST(PortsFileText, AssignmentsChangeOnlyTheirEntries) {
  const struct {
    const char *name;
    QString before;
    QMap<int, QString> assign;
    QString after;
  } cases[] = {
      {"new file",
       QString(),
       {{8, QStringLiteral("/dev/ttyUSB0")}},
       QStringLiteral("COM8=/dev/ttyUSB0\n")},
      {"replaced in place, comments and others kept",
       QStringLiteral("# reactor station\nCOM1=/dev/ttyUSB0\n\n  com8 = "
                      "/dev/ttyS0  # old\nCOM3=/dev/x\nnonsense line\n"),
       {{8, QStringLiteral("/dev/serial/by-id/usb-FTDI-if00")}},
       QStringLiteral("# reactor station\nCOM1=/dev/ttyUSB0\n\n"
                      "COM8=/dev/serial/by-id/usb-FTDI-if00\nCOM3=/dev/x\n"
                      "nonsense line\n")},
      {"a later duplicate goes, a new port comes at the end",
       QStringLiteral("COM8=/a\n#COM8=/commented\nCOM8=/b\nCOM1=/c"),
       {{8, QStringLiteral("/new")}, {4, QStringLiteral("/dev/ttyACM0")}},
       QStringLiteral("COM8=/new\n#COM8=/commented\nCOM1=/c\n"
                      "COM4=/dev/ttyACM0\n")},
      {"empty removes every entry of the port",
       QStringLiteral("COM7=/a\nCOM1=/c\nCOM7=/b\n"),
       {{7, QString()}, {9, QString()}},
       QStringLiteral("COM1=/c\n")},
      {"other keys that look alike stay",
       QStringLiteral("COM08=/x\nCOM80=/y\n"),
       {{8, QStringLiteral("/z")}},
       QStringLiteral("COM08=/x\nCOM80=/y\nCOM8=/z\n")},
      {"CR LF lines not touched keep their ends",
       QStringLiteral("# a\r\nCOM1=/c\r\n"),
       {{1, QStringLiteral("/d")}},
       QStringLiteral("# a\r\nCOM1=/d\n")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(updatedPortsConfig(c.before, c.assign), c.after) << c.name;
}

TEST_F(PortMapTest, WritingReplacesTheFileInOneStepAndTheReaderFollows) {
  // No folder yet: it is made.
  QString error;
  ASSERT_TRUE(writePortsConfig({{8, QStringLiteral("/dev/ttyUSB0")}}, &error))
      << error.toStdString();
  EXPECT_EQ(resolvePort(8).device, QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(resolvePort(8).source, PortSource::File);

  writeConfig("# kept\nCOM8=/dev/ttyUSB0\nCOM1=/dev/ttyUSB1\n");
  ::chmod(QFile::encodeName(portsConfigPath()).constData(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(portsConfigPath()).constData(), &before),
            0);
  ASSERT_TRUE(
      writePortsConfig({{8, QString()}, {7, QStringLiteral("/w")}}, &error));
  EXPECT_EQ(readConfig(), QByteArray("# kept\nCOM1=/dev/ttyUSB1\nCOM7=/w\n"));
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(portsConfigPath()).constData(), &after),
            0);
  // A new file renamed over the old one, with the old one's permissions;
  // nothing temporary is left beside it.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(QDir(QFileInfo(portsConfigPath()).absolutePath())
                .entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("ports.conf")});
  EXPECT_EQ(resolvePort(8).source, PortSource::Default);
}

// Saving the assignments over what stands under the file's name: a plain
// file or none is replaced, a link to a plain file is written through and
// stays; a link into nothing, a FIFO, a device or a folder is left alone
// (nothing made where the link points); each at once and
// with the reason.
class PortsFileTarget : public PortMapTest {
protected:
  void check(writecases::Under under) {
    SCOPED_TRACE(writecases::name(under));
    QFile::remove(portsConfigPath());
    QDir().rmdir(portsConfigPath());
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/labsuite")));
    ASSERT_TRUE(writecases::make(under, portsConfigPath(), outside,
                                 "COM1=/dev/ttyUSB1\n"));
    const mode_t before = writecases::typeOf(portsConfigPath());
    // A ports.conf linked in from elsewhere is written where it lies.
    const bool throughLink = under == writecases::Under::LinkToFile;
    const bool writable = under == writecases::Under::Nothing ||
                          under == writecases::Under::File || throughLink;
    QString error;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(writePortsConfig({{8, QStringLiteral("/dev/ttyUSB0")}}, &error),
              writable)
        << error.toStdString();
    EXPECT_LT(t.elapsed(), 1000);
    if (writable) {
      EXPECT_EQ(writecases::typeOf(portsConfigPath()),
                throughLink ? mode_t(S_IFLNK) : mode_t(S_IFREG));
      EXPECT_TRUE(readConfig().endsWith("COM8=/dev/ttyUSB0\n"));
    } else {
      EXPECT_TRUE(error.contains(QStringLiteral("ports.conf")));
      EXPECT_TRUE(error.contains(QStringLiteral("symbolischer Link")) ||
                  error.contains(QStringLiteral("keine gewöhnliche Datei")))
          << error.toStdString();
      EXPECT_EQ(writecases::typeOf(portsConfigPath()), before);
    }
    if (throughLink) {
      QFile kept(outside.victim());
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_TRUE(kept.readAll().endsWith("COM8=/dev/ttyUSB0\n"));
      kept.close();
      EXPECT_FALSE(QFileInfo::exists(outside.missing()));
      outside.restore();
    } else {
      EXPECT_TRUE(outside.untouched());
    }
    QFile::remove(portsConfigPath());
  }
  writecases::Outside outside;
};

TEST_F(PortsFileTarget, OnlyAPlainFileOrNoneIsReplaced) {
  using writecases::Under;
  for (Under u : {Under::Nothing, Under::File, Under::LinkToFile,
                  Under::DanglingLink, Under::Fifo, Under::Folder})
    check(u);
}

// Only root can make a device node under the file's name; the common
// writer's own test covers /dev/null for every user.
TEST_F(PortsFileTarget, ADeviceUnderTheNameIsLeftAloneAsRoot) {
  NEEDS_ROOT("a device node can only be made by root");
  check(writecases::Under::Device);
}

TEST_F(PortMapTest, AFileThatCannotBeReadIsNotReplaced) {
  // A folder where the file should be: it cannot be read, so it is left
  // as it is and the reason is given.
  QDir().mkpath(portsConfigPath());
  QString error;
  EXPECT_FALSE(writePortsConfig({{8, QStringLiteral("/x")}}, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("ports.conf")));
  EXPECT_TRUE(QFileInfo(portsConfigPath()).isDir());
}

TEST_F(PortMapTest, AssignedPortsReopenOnlyWhenTheirDeviceChanged) {
  writeConfig("COM1=/dev/a\n");
  qputenv("COM3", "/dev/pts/4"); // the variable wins over any entry
  MemoryPortFactory factory;
  factory.setMissing({7});
  QList<CommPort *> ports;
  QObject owner;
  for (int n : {1, 3, 8, 7}) {
    CommPort *p = factory.create(&owner);
    p->setCommPort(n);
    p->setPortOpen(true);
    ports << p;
  }
  const AssignResult r =
      assignPorts({{1, QStringLiteral("/dev/a")}, // unchanged
                   {3, QStringLiteral("/dev/b")}, // beaten by COM3
                   {8, QStringLiteral("/dev/c")}},
                  ports);
  ASSERT_TRUE(r.written) << r.error.toStdString();
  // COM8 changed; COM7 was not open and is tried again; COM1 and COM3 are
  // not touched.
  EXPECT_EQ(r.reopened, (QList<CommPort *>{ports[2], ports[3]}));
  EXPECT_EQ(factory.port(1)->openCount(), 1);
  EXPECT_EQ(factory.port(3)->openCount(), 1);
  EXPECT_EQ(factory.port(8)->openCount(), 2);
  EXPECT_EQ(readConfig(),
            QByteArray("COM1=/dev/a\nCOM3=/dev/b\nCOM8=/dev/c\n"));
  EXPECT_TRUE(assignPorts({}, ports).reopened.isEmpty());
}

TEST(PortMessages, NameTheInstrumentTheReasonAndWhatToDo) {
  const struct {
    OpenFailure kind;
    const char *reason;
    const char *remedyPart;
  } cases[] = {
      {OpenFailure::NoDevice, "Gerät nicht vorhanden", "Schnittstellen\u2026"},
      {OpenFailure::Permission, "Zugriff verweigert",
       "sudo adduser $USER dialout, danach neu anmelden"},
      {OpenFailure::Busy, "von einem anderen Programm belegt",
       "anderes Programm"},
      {OpenFailure::Lost, "Verbindung verloren", "Kabel"},
      {OpenFailure::StaleLock, "gesperrt durch die übrig gebliebene Sperrdatei",
       "sudo rm"},
      {OpenFailure::Other, "Input/output error", ""},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(failureReason(c.kind, QStringLiteral("Input/output error"))
                    .startsWith(QString::fromUtf8(c.reason)))
        << c.reason;
    EXPECT_TRUE(failureRemedy(c.kind).contains(QString::fromUtf8(c.remedyPart)))
        << c.reason;
  }
  EXPECT_TRUE(failureRemedy(OpenFailure::Other).isEmpty());

  MemoryCommPort board, balance, scanner;
  board.setCommPort(8);
  board.setInstrument(QStringLiteral("Druckplatine"),
                      QStringLiteral("MSC1211"));
  balance.setCommPort(7);
  balance.setInstrument(QStringLiteral("Waage"));
  scanner.setCommPort(1);
  for (MemoryCommPort *p : {&board, &balance, &scanner})
    p->setAvailable(p != &scanner);
  for (MemoryCommPort *p : {&board, &balance, &scanner})
    p->setPortOpen(true);
  balance.unplug();
  const PortStatus status = describeClosedPorts({&board, &balance, &scanner});
  EXPECT_EQ(status.text, QStringLiteral("COM7 (Waage), COM1 nicht verfügbar"));
  EXPECT_EQ(status.details,
            QStringLiteral("COM7 (Waage) nicht verfügbar: memory:COM7 \u2013 "
                           "Verbindung verloren, wird jede Sekunde neu "
                           "versucht. Kabel und Adapter prüfen.\n"
                           "COM1 nicht verfügbar: memory:COM1 \u2013 Gerät "
                           "nicht vorhanden. Adapter nicht eingesteckt oder "
                           "falsche Zuordnung: siehe "
                           "\u201ESchnittstellen\u2026\u201C."));
  balance.plugBack();
  EXPECT_EQ(balance.openFailure(), OpenFailure::None);
  EXPECT_TRUE(describeClosedPorts({&board, &balance}).text.isEmpty());
}

namespace {
struct CapturedLog {
  QStringList lines;
  static CapturedLog *current;
  static void handler(QtMsgType type, const QMessageLogContext &context,
                      const QString &text) {
    const char *level = type == QtDebugMsg     ? "debug"
                        : type == QtInfoMsg    ? "info"
                        : type == QtWarningMsg ? "warning"
                                               : "other";
    current->lines << QStringLiteral("%1 %2: %3")
                          .arg(QString::fromLatin1(level),
                               QString::fromLatin1(context.category), text);
  }
  CapturedLog() {
    current = this;
    previous = qInstallMessageHandler(handler);
  }
  ~CapturedLog() {
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
  }
  QtMessageHandler previous;
};
CapturedLog *CapturedLog::current = nullptr;
} // namespace

// A full disk while the assignments are saved: ports.conf keeps every
// byte, no port is reopened, and the program log (and the dialog, which
// shows the same text) says which file was not saved and why.
TEST_F(PortMapTest, AFullDiskKeepsTheOldPortsFileAndSaysSo) {
  const QByteArray old = "# reactor station\nCOM1=/dev/ttyUSB1\n";
  writeConfig(old);
  MemoryPortFactory factory;
  QObject owner;
  CommPort *board = factory.create(&owner);
  board->setCommPort(8);
  board->setPortOpen(true);
  CapturedLog log;
  AssignResult r;
  {
    const testsupport::DiskFault full(testsupport::DiskFault::AfterSomeBytes,
                                      ENOSPC);
    r = assignPorts({{8, QStringLiteral("/dev/ttyUSB0")}}, {board});
  }
  const QString told =
      QStringLiteral("Einstellungen nicht gespeichert: %1 (Platte voll)")
          .arg(portsConfigPath());
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.error, told);
  EXPECT_TRUE(r.reopened.isEmpty());
  EXPECT_EQ(factory.port(8)->openCount(), 1);
  EXPECT_EQ(readConfig(), old);
  EXPECT_EQ(log.lines,
            QStringList{QStringLiteral("warning labsuite.serial: ") + told});
  QString limited;
  {
    const testsupport::FileSizeLimit limit(10);
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(
        writePortsConfig({{8, QStringLiteral("/dev/ttyUSB0")}}, &limited));
  }
  EXPECT_TRUE(limited.endsWith(QStringLiteral("(Datei zu groß)")))
      << limited.toStdString();
  EXPECT_EQ(readConfig(), old);
  EXPECT_EQ(QDir(QFileInfo(portsConfigPath()).absolutePath())
                .entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("ports.conf")});
}

TEST(PortLog, FailuresAndLossesByDefaultTheRestWhenSwitchedOn) {
  CapturedLog log;
  MemoryCommPort pump;
  pump.setCommPort(3);
  pump.setInstrument(QStringLiteral("Pumpe"));
  pump.setPortOpen(true);
  pump.unplug();
  pump.plugBack();
  pump.setPortOpen(false);
  pump.setAvailable(false);
  pump.setPortOpen(true);
  EXPECT_EQ(log.lines,
            (QStringList{
                QStringLiteral("warning labsuite.serial: COM3 (Pumpe) nicht "
                               "verfügbar: memory:COM3 \u2013 Verbindung "
                               "verloren, wird jede Sekunde neu versucht. "
                               "Kabel und Adapter prüfen."),
                QStringLiteral("warning labsuite.serial: COM3 (Pumpe) wieder "
                               "offen: memory:COM3"),
                QStringLiteral("warning labsuite.serial: COM3 (Pumpe) nicht "
                               "verfügbar: memory:COM3 \u2013 Gerät nicht "
                               "vorhanden. Adapter nicht eingesteckt oder "
                               "falsche Zuordnung: siehe "
                               "\u201ESchnittstellen\u2026\u201C.")}));
  for (const QLoggingCategory &c :
       {std::cref(lcSerial()), std::cref(lcRecord()), std::cref(lcTmcl()),
        std::cref(lcKurvolin())}) {
    EXPECT_TRUE(c.isWarningEnabled()) << c.categoryName();
    EXPECT_FALSE(c.isInfoEnabled()) << c.categoryName();
    EXPECT_FALSE(c.isDebugEnabled()) << c.categoryName();
  }

  log.lines.clear();
  QLoggingCategory::setFilterRules(QStringLiteral("labsuite.*.info=true"));
  pump.setAvailable(true);
  pump.setPortOpen(true);
  pump.setPortOpen(false);
  EXPECT_EQ(log.lines,
            (QStringList{QStringLiteral("info labsuite.serial: COM3 (Pumpe) "
                                        "offen: memory:COM3 (9600,n,8,1)"),
                         QStringLiteral("info labsuite.serial: COM3 (Pumpe) "
                                        "geschlossen")}));
}

// A lock file whose program has ended keeps a device "busy" for every
// user but its owner; it is recognised by Qt's name for it and its PID.
TEST(PortMessages, ALockFileOfAnEndedProgramIsFoundByItsName) {
  QTemporaryDir locks;
  const pid_t ended = ::fork();
  if (ended == 0)
    ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto lockWith = [&](const QString &name, const QByteArray &first) {
    QFile f(locks.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(first + "\nkalvostation\nlab-pc\n");
  };
  const QByteArray gone = QByteArray::number(ended);
  const struct {
    const char *device;
    const char *lockName;
    QByteArray firstLine;
    bool stale;
  } cases[] = {
      {"/dev/ttyUSB0", "LCK..ttyUSB0", gone, true},
      {"/dev/pts/3", "LCK..pts_3", gone, true},
      {"/tmp/labsim-1/COM1", "LCK.._tmp_labsim-1_COM1", gone, true},
      {"/dev/ttyS0", "LCK..ttyS0", QByteArray::number(::getpid()), false},
      {"/dev/ttyS1", "LCK..ttyS1", "not a number", false},
      {"/dev/ttyS2", "LCK..other", gone, false}, // no lock of its own
  };
  for (const auto &c : cases) {
    lockWith(QString::fromLatin1(c.lockName), c.firstLine);
    const QString found =
        staleLockFile(QString::fromLatin1(c.device), locks.path());
    EXPECT_EQ(found, c.stale ? locks.filePath(QString::fromLatin1(c.lockName))
                             : QString())
        << c.device;
  }
}
