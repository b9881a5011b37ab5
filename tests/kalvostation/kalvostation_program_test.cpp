// The station program itself: it starts with every port missing and ends
// cleanly when the session asks it to.
#include "tests/support/programenv.h"
#include "tests/support/pseudoline.h"
#include "tests/support/vnckeys.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {
// Reads the program's standard error until it holds `count` lines with
// `part`, or the program ends, or 20 s pass; what it read.
QString stderrUntil(QProcess &program, const QString &part, int count) {
  QString text;
  QDeadlineTimer deadline(20000);
  while (text.count(part) < count && !deadline.hasExpired() &&
         program.state() == QProcess::Running) {
    program.waitForReadyRead(100);
    text += QString::fromUtf8(program.readAllStandardError());
  }
  return text;
}
} // namespace

TEST(StationProgram, StartsWithItsPortsMissingAndEndsOnRequest) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
    // The temperature scanner's port is a line of the test's own: its
    // polls show the window's timers running.
    testsupport::PseudoLine scanner;
    ASSERT_TRUE(scanner.ok());
    QProcess program;
    program.setProcessEnvironment(
        testsupport::programEnvironment({{1, scanner.path()},
                                         {3, missing},
                                         {4, missing},
                                         {7, missing},
                                         {8, missing}}));
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    const QString started =
        stderrUntil(program, QStringLiteral("nicht verf\u00fcgbar"), 4);
    EXPECT_EQ(started.count(QStringLiteral("nicht verf\u00fcgbar")), 4)
        << started.toStdString();
    // Still running after its start-up and some ticks of its poll: the
    // scanner is asked for several channels ("#02N" + CR each).
    const QByteArray polls = scanner.read(5 * 5, 20000);
    EXPECT_EQ(polls.count('\r'), 5) << polls.toStdString();
    EXPECT_EQ(program.state(), QProcess::Running)
        << program.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), signo);
    ASSERT_TRUE(program.waitForFinished(5000)) << "signal " << signo;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << signo;
    EXPECT_EQ(program.exitCode(), 0) << signo;
  }
}

// A ports file that is a FIFO without a writer neither holds up the start
// nor keeps the program from ending: the signal is handled by the running
// window (a clean end, code 0), quickly.
TEST(StationProgram, APortsFileThatIsAFifoDoesNotHoldUpTheStart) {
  QTemporaryDir config;
  ASSERT_TRUE(QDir(config.path()).mkdir(QStringLiteral("labsuite")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(config.path() +
                                       QStringLiteral("/labsuite/ports.conf"))
                         .constData(),
                     0644),
            0);
  QProcess program;
  QProcessEnvironment env = testsupport::programEnvironment({});
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  for (int n : {1, 3, 4, 7, 8})
    env.remove(QStringLiteral("COM%1").arg(n));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(KALVOSTATION_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  // The start goes on past the ports file: every port says why it is not
  // open, and the program still runs.
  const QString said =
      stderrUntil(program, QStringLiteral("a FIFO, not a regular file"), 5);
  EXPECT_EQ(said.count(QStringLiteral("a FIFO, not a regular file")), 5)
      << said.toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
  QElapsedTimer t;
  t.start();
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(5000));
  EXPECT_LT(t.elapsed(), 1300);
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

// The station's other files as a FIFO without a writer or a link to an
// endless device: the start goes on, the station says which file and why
// on standard error, and a signal ends it through its window (code 0).
TEST(StationProgram, ItsFilesAsFifoOrDeviceDoNotHoldUpTheStart) {
  struct Case {
    const char *what;
    const char *bad;         // the file made bad, under labsuite/
    const char *stationConf; // station.conf's text, when not the bad one
    const char *said;        // in the station's standard error
  };
  const Case cases[] = {
      {"station.conf a FIFO", "station.conf", nullptr,
       "station.conf ist ein FIFO"},
      {"station.conf a link to /dev/zero", "station.conf", nullptr,
       "station.conf ist ein Gerät"},
      {"kalvostation.conf a FIFO", "kalvostation.conf", nullptr,
       "kalvostation.conf ist ein FIFO"},
      {"password file a FIFO", "pw",
       "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nusername = u\n"
       "password_file = pw\n",
       "Passwortdatei"},
      {"CA file a FIFO", "ca.pem",
       "[mqtt]\nenabled = yes\nhost = 127.0.0.1\ntls = yes\n"
       "ca_file = ca.pem\n",
       "CA-Datei"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("config/labsuite"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString bad = folder + QLatin1Char('/') + QLatin1String(c.bad);
    if (QByteArray(c.what).contains("/dev/zero"))
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), bad));
    else
      ASSERT_EQ(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    if (c.stationConf) {
      QFile f(folder + QStringLiteral("/station.conf"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.stationConf);
    }
    QProcess program;
    QProcessEnvironment env = testsupport::programEnvironment({});
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               home.filePath(QStringLiteral("config")));
    for (int n : {1, 3, 4, 7, 8})
      env.insert(QStringLiteral("COM%1").arg(n),
                 QStringLiteral("/nonexistent/labsuite-tty"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    EXPECT_FALSE(program.waitForFinished(2500));
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_LT(t.elapsed(), 700); // by the window, not the watchdog
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.said)) && err.contains(bad))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo(bad).isFile()); // left as it was
  }
}

TEST(StationProgram, LogsItsPortsToStandardError) {
  const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  // Warnings by default; QT_LOGGING_RULES switches categories on and off.
  const struct {
    const char *rules;
    int portLines;
  } cases[] = {{"", 5}, {"labsuite.serial.warning=false", 0}};
  for (const auto &c : cases) {
    QProcessEnvironment env = testsupport::programEnvironment(
        {{1, missing}, {3, missing}, {4, missing}, {7, missing}, {8, missing}});
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (*c.rules)
      env.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QString::fromLatin1(c.rules));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    QByteArray err;
    QDeadlineTimer deadline(10000);
    while (err.count("nicht verfügbar") < c.portLines &&
           !deadline.hasExpired()) {
      program.waitForReadyRead(100);
      err += program.readAllStandardError();
    }
    // Some ticks of every poll go by: none of them is logged.
    EXPECT_FALSE(program.waitForFinished(1000));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(5000));
    err += program.readAllStandardError();
    const QString text = QString::fromUtf8(err);
    EXPECT_EQ(text.contains(QStringLiteral(
                  "labsuite.serial: COM8 (Druckplatine) nicht verfügbar: "
                  "/nonexistent/labsuite-tty \u2013 Gerät nicht vorhanden.")),
              c.portLines > 0)
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("labsuite.")), c.portLines)
        << c.rules << "\n"
        << text.toStdString();
  }
}

namespace {

// The station in a home and working folder of its own, every port
// missing, on Qt's VNC platform so that the test can type into its
// windows, and with a file size limit as small as a nearly full disk.
class StationWithRecord {
public:
  bool start(rlim_t fileSizeLimit, const char *loggingRules = "") {
    if (!home.isValid())
      return false;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QDir(home.path()).mkpath(QStringLiteral("xdg-runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("xdg-runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
    QProcessEnvironment env = testsupport::programEnvironment(
        {{1, missing}, {3, missing}, {4, missing}, {7, missing}, {8, missing}});
    port = testsupport::freeTcpPort();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("vnc:size=1024x768:port=%1").arg(port));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
               home.filePath(QStringLiteral("xdg-runtime")));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (*loggingRules)
      env.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QString::fromLatin1(loggingRules));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder());
    program.setChildProcessModifier([fileSizeLimit] {
      rlimit l{};
      ::getrlimit(RLIMIT_FSIZE, &l);
      l.rlim_cur = fileSizeLimit;
      ::setrlimit(RLIMIT_FSIZE, &l);
    });
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    // Up once start-up has told of the five missing ports.
    return program.waitForStarted(5000) &&
           waitForLog("nicht verfügbar", 10000, 5);
  }
  // "Datei" -> "Öffnen", the sample id, "OK"; true once the log is there.
  bool openRecord(const QString &sampleId) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    testsupport::VncKeys keys;
    if (!keys.connectTo(port))
      return false;
    using K = testsupport::VncKeys;
    // The record window opens with the analyst's field; the sample id is
    // the next one, and "OK" comes before the first going backwards.
    if (!keys.press({K::AltL, 'd'}) || !keys.press({K::Return}) ||
        !keys.press({K::Tab}) || !keys.type(sampleId) ||
        !keys.press({K::ShiftL, K::Tab}) || !keys.press({K::ShiftL, K::Tab}) ||
        !keys.press({' '}))
      return false;
    QDeadlineTimer deadline(5000);
    while (!QFile::exists(logPath(sampleId)) && !deadline.hasExpired())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return QFile::exists(logPath(sampleId));
  }
  bool waitForLog(const char *text, int ms, int times = 1) {
    QDeadlineTimer deadline(ms);
    while (QString::fromUtf8(err).count(QString::fromUtf8(text)) < times &&
           !deadline.hasExpired() && program.state() == QProcess::Running) {
      program.waitForReadyRead(100);
      err += program.readAllStandardError();
    }
    return QString::fromUtf8(err).count(QString::fromUtf8(text)) >= times;
  }
  // What it wrote to standard error, and how it ended if it did.
  std::string describe() const {
    QString state;
    if (program.state() == QProcess::NotRunning)
      state = program.exitStatus() == QProcess::CrashExit
                  ? QStringLiteral("ended by a signal\n")
                  : QStringLiteral("ended with %1\n").arg(program.exitCode());
    return (state + QString::fromUtf8(err)).toStdString();
  }
  QString folder() const { return home.filePath(QStringLiteral("run")); }
  QString logPath(const QString &sampleId) const {
    return folder() + QLatin1Char('/') + sampleId + QStringLiteral(".csv");
  }
  ~StationWithRecord() {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }
  }

  QTemporaryDir home;
  QProcess program;
  int port = 0;
  QByteArray err;
};

} // namespace

// The size limit is reached while recording: the station goes on (it used
// to die of SIGXFSZ), the lines wait; ended by a signal with no room, it
// tries for a while, then ends with 1 and the program log names the lines
// that are missing. The file holds only whole lines.
TEST(StationProgram, ASignalWithNoRoomEndsWithTheCountOfLostLines) {
  StationWithRecord run;
  ASSERT_TRUE(run.start(150)) << run.describe();
  ASSERT_TRUE(run.openRecord(QStringLiteral("probe"))) << run.describe();
  ASSERT_TRUE(run.waitForLog("Schreiben fehlgeschlagen", 5000))
      << run.describe();
  // Some ticks later it still runs, and the disk-full is not logged again.
  EXPECT_FALSE(run.program.waitForFinished(2000)) << run.describe();
  run.err += run.program.readAllStandardError();
  EXPECT_EQ(QString::fromUtf8(run.err).count(QStringLiteral("fehlgeschlagen")),
            1)
      << run.describe();
  QElapsedTimer t;
  t.start();
  ::kill(static_cast<pid_t>(run.program.processId()), SIGTERM);
  ASSERT_TRUE(run.program.waitForFinished(15000));
  const qint64 ms = t.elapsed();
  run.err += run.program.readAllStandardError();
  EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.program.exitCode(), 1) << run.describe();
  EXPECT_GE(ms, 2500); // it tried for a while
  EXPECT_LT(ms, 10000);
  const QRegularExpression closed(QStringLiteral(
      "probe\\.csv geschlossen, \\d+ Zeilen; (\\d+) Zeilen fehlen: \\1 nicht "
      "geschrieben"));
  const QRegularExpressionMatch m = closed.match(QString::fromUtf8(run.err));
  ASSERT_TRUE(m.hasMatch()) << run.describe();
  EXPECT_GE(m.captured(1).toInt(), 4);
  QFile log(run.logPath(QStringLiteral("probe")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray bytes = log.readAll();
  EXPECT_LE(bytes.size(), 150);
  EXPECT_TRUE(bytes.endsWith("\r\n"));
}

// Room again just before the signal: the waiting lines are all written and
// the end is a clean one.
TEST(StationProgram, ASignalWithRoomWritesEveryWaitingLine) {
  StationWithRecord run;
  ASSERT_TRUE(run.start(150, "labsuite.record.info=true")) << run.describe();
  ASSERT_TRUE(run.openRecord(QStringLiteral("spaet"))) << run.describe();
  ASSERT_TRUE(run.waitForLog("Schreiben fehlgeschlagen", 5000))
      << run.describe();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  rlimit l{};
  ::getrlimit(RLIMIT_FSIZE, &l);
  unlimited.rlim_max = l.rlim_max;
  unlimited.rlim_cur = l.rlim_max;
  ASSERT_EQ(::prlimit(static_cast<pid_t>(run.program.processId()), RLIMIT_FSIZE,
                      &unlimited, nullptr),
            0)
      << std::strerror(errno);
  ::kill(static_cast<pid_t>(run.program.processId()), SIGHUP);
  ASSERT_TRUE(run.program.waitForFinished(15000));
  run.err += run.program.readAllStandardError();
  EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.program.exitCode(), 0) << run.describe();
  const QRegularExpression closed(
      QStringLiteral("spaet\\.csv geschlossen, (\\d+) Zeilen$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = closed.match(QString::fromUtf8(run.err));
  ASSERT_TRUE(m.hasMatch()) << run.describe();
  QFile log(run.logPath(QStringLiteral("spaet")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray bytes = log.readAll();
  // The head and more than the ticks of the two seconds waited.
  EXPECT_EQ(bytes.count("\r\n"), m.captured(1).toInt());
  EXPECT_GE(bytes.count("\r\n"), 8 + 4);
  EXPECT_TRUE(bytes.endsWith("\r\n"));
  EXPECT_FALSE(run.err.contains("fehlen")) << run.describe();
}
