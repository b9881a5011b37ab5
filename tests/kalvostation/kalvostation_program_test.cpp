// The station program itself: it starts with every port missing and ends
// cleanly when the session asks it to.
#include "tests/support/programenv.h"
#include "tests/support/pseudoline.h"
#include "tests/support/skiprule.h"
#include "tests/support/xdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    testsupport::ProgramFolders folders;
    QProcess program;
    folders.prepare(program, {{1, scanner.path()},
                              {3, missing},
                              {4, missing},
                              {7, missing},
                              {8, missing}});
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
  testsupport::ProgramFolders folders;
  ASSERT_TRUE(QDir().mkpath(folders.labsuiteConfig()));
  ASSERT_EQ(::mkfifo(QFile::encodeName(folders.labsuiteConfig() +
                                       QStringLiteral("/ports.conf"))
                         .constData(),
                     0644),
            0);
  QProcess program;
  folders.prepare(program); // no COM<n>: the ports file is asked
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
    testsupport::ProgramFolders folders;
    const QString folder = folders.labsuiteConfig();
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
    const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
    folders.prepare(
        program,
        {{1, missing}, {3, missing}, {4, missing}, {7, missing}, {8, missing}});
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

namespace {

// A loopback port that takes connections without answering: where a
// connection from the program shows up.
class Listener {
public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
        ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int port() const { return port_; }
  // Whether a connection came within `ms`; it is taken and closed.
  bool connected(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
      return false;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0)
      ::close(c);
    return true;
  }

private:
  int fd_ = -1;
  int port_ = 0;
};

bool writeText(const QString &path, const QByteArray &text) {
  QFile f(path);
  return QDir().mkpath(QFileInfo(path).path()) &&
         f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

// The user who runs the tests has set up this machine as a lab PC: live
// values to the lab's broker and the ports of the lab's instruments. A
// program the suite starts reads none of that; it has settings of its own.
// The second run, with the user's folder handed to the program on purpose,
// shows that both would be seen.
TEST(StationProgram, ReadsNoSettingsOfTheUserWhoRunsTheTests) {
  Listener broker;
  ASSERT_NE(broker.port(), 0);
  QTemporaryDir realHome;
  const QString realConfig = realHome.filePath(QStringLiteral(".config"));
  QByteArray labPorts, ownPorts;
  for (int n : {1, 3, 4, 7, 8}) {
    labPorts += "COM" + QByteArray::number(n) + "=/nonexistent/lab-COM" +
                QByteArray::number(n) + "\n";
    ownPorts += "COM" + QByteArray::number(n) + "=/nonexistent/own-COM" +
                QByteArray::number(n) + "\n";
  }
  ASSERT_TRUE(writeText(realConfig + QStringLiteral("/labsuite/station.conf"),
                        "[mqtt]\nenabled = yes\nhost = 127.0.0.1\nport = " +
                            QByteArray::number(broker.port()) + "\n"));
  ASSERT_TRUE(
      writeText(realConfig + QStringLiteral("/labsuite/ports.conf"), labPorts));
  // The test runs as that user, from their home.
  const QByteArray oldHome = qgetenv("HOME"),
                   oldConfig = qgetenv("XDG_CONFIG_HOME");
  const QString oldFolder = QDir::currentPath();
  qputenv("HOME", QFile::encodeName(realHome.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(realConfig));
  QDir::setCurrent(realHome.path());

  for (bool handedOver : {false, true}) {
    SCOPED_TRACE(handedOver ? "the user's folder handed over"
                            : "started as every test starts it");
    testsupport::ProgramFolders folders;
    ASSERT_TRUE(writeText(
        folders.labsuiteConfig() + QStringLiteral("/ports.conf"), ownPorts));
    QProcess program;
    if (handedOver) {
      QProcessEnvironment env = folders.environment();
      env.insert(QStringLiteral("HOME"), realHome.path());
      env.insert(QStringLiteral("XDG_CONFIG_HOME"), realConfig);
      folders.prepare(program, env);
    } else {
      folders.prepare(program);
    }
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    QByteArray err;
    QDeadlineTimer deadline(10000);
    while (err.count("nicht verfügbar") < 5 && !deadline.hasExpired() &&
           program.state() == QProcess::Running) {
      program.waitForReadyRead(100);
      err += program.readAllStandardError();
    }
    // Live values connect at the start; two seconds are plenty.
    EXPECT_EQ(broker.connected(2000), handedOver)
        << "a connection to the broker named in the user's station.conf";
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(5000));
    err += program.readAllStandardError();
    EXPECT_EQ(err.count("/nonexistent/lab-COM"), handedOver ? 5 : 0)
        << err.toStdString();
    EXPECT_EQ(err.count("/nonexistent/own-COM"), handedOver ? 0 : 5)
        << err.toStdString();
  }
  QDir::setCurrent(oldFolder);
  qputenv("HOME", oldHome);
  qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(StationProgram, LogsItsPortsToStandardError) {
  const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
  // Warnings by default; QT_LOGGING_RULES switches categories on and off.
  const struct {
    const char *rules;
    int portLines;
  } cases[] = {{"", 5}, {"labsuite.serial.warning=false", 0}};
  for (const auto &c : cases) {
    testsupport::ProgramFolders folders;
    QProcessEnvironment env = folders.environment(
        {{1, missing}, {3, missing}, {4, missing}, {7, missing}, {8, missing}});
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (*c.rules)
      env.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QString::fromLatin1(c.rules));
    QProcess program;
    folders.prepare(program, env);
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
// missing, on an X server of the test's own so that the test can type into
// its windows, and with a file size limit as small as a nearly full disk.
class StationWithRecord {
public:
  bool start(rlim_t fileSizeLimit, const char *loggingRules = "") {
    if (!folders.isValid())
      return false;
    QString error;
    if (!display.start(error)) {
      err += error.toUtf8();
      return false;
    }
    const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
    QProcessEnvironment env = folders.environment(
        {{1, missing}, {3, missing}, {4, missing}, {7, missing}, {8, missing}});
    display.addTo(env);
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (*loggingRules)
      env.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QString::fromLatin1(loggingRules));
    folders.prepare(program, env);
    program.setChildProcessModifier([fileSizeLimit] {
      rlimit l{};
      ::getrlimit(RLIMIT_FSIZE, &l);
      l.rlim_cur = fileSizeLimit;
      ::setrlimit(RLIMIT_FSIZE, &l);
    });
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    // Up once start-up has told of the five missing ports and its window
    // is there.
    if (!program.waitForStarted(5000) ||
        !waitForLog("nicht verfügbar", 10000, 5) ||
        !display.focusWindow(QStringLiteral("^Isobuten/2-Buten Alkylierung$")))
      return false;
    // Nobody but the test reaches the station.
    const std::vector<std::string> open = testsupport::listenersOutsideLoopback(
        static_cast<pid_t>(program.processId()));
    if (!open.empty())
      err += "the station listens outside loopback: " +
             QByteArray::fromStdString(testsupport::joined(open)) + "\n";
    return open.empty();
  }
  // "Datei" -> "Öffnen", the sample id, "OK"; true once the log is there.
  bool openRecord(const QString &sampleId) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The record window opens with the analyst's field; the sample id is
    // the next one, and "OK" comes before the first going backwards.
    if (!display.press({QStringLiteral("alt+d"), QStringLiteral("Return")}) ||
        !display.focusWindow(QStringLiteral("^Messprotokoll$")) ||
        !display.press({QStringLiteral("Tab")}) || !display.type(sampleId) ||
        !display.press({QStringLiteral("shift+Tab"),
                        QStringLiteral("shift+Tab"), QStringLiteral("space")}))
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
  QString folder() const { return folders.work(); }
  QString logPath(const QString &sampleId) const {
    return folder() + QLatin1Char('/') + sampleId + QStringLiteral(".csv");
  }
  ~StationWithRecord() {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }
  }

  testsupport::ProgramFolders folders;
  testsupport::VirtualDisplay display;
  QProcess program;
  QByteArray err;
};

} // namespace

// The size limit is reached while recording: the station goes on (it used
// to die of SIGXFSZ), the lines wait; ended by a signal with no room, it
// tries for a while, then ends with 1 and the program log names the lines
// that are missing. The file holds only whole lines.
TEST(StationProgram, ASignalWithNoRoomEndsWithTheCountOfLostLines) {
  if (!testsupport::VirtualDisplay::available())
    CANNOT_RUN_HERE("needs Xvfb and xdotool (packages xvfb, xdotool)");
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
  if (!testsupport::VirtualDisplay::available())
    CANNOT_RUN_HERE("needs Xvfb and xdotool (packages xvfb, xdotool)");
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

namespace {
// The process started by `parent` whose command line holds `part`; 0 when
// there is none.
pid_t childWith(pid_t parent, const QByteArray &part) {
  const QStringList entries =
      QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
  for (const QString &e : entries) {
    bool isPid = false;
    const pid_t pid = e.toInt(&isPid);
    if (!isPid)
      continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
      continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const QByteArray s = stat.readAll();
    const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (rest.size() > 1 && rest[1].toInt() == parent &&
        cmdline.readAll().contains(part))
      return pid;
  }
  return 0;
}
} // namespace

// The station ends while its folder dialog (a program of its own) is
// open: by "Ende", or by a signal. The dialog's program ends with it, and
// the station ends cleanly: with 0, its log closed, no warning.
TEST(StationProgram, EndingWithTheFolderDialogOpenEndsTheDialogToo) {
  if (!testsupport::VirtualDisplay::available())
    CANNOT_RUN_HERE("needs Xvfb and xdotool (packages xvfb, xdotool)");
  for (bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "Datei -> Ende");
    StationWithRecord run;
    ASSERT_TRUE(run.start(RLIM_INFINITY, "labsuite.record.info=true"))
        << run.describe();
    ASSERT_TRUE(run.openRecord(QStringLiteral("ordner"))) << run.describe();
    const auto station = static_cast<pid_t>(run.program.processId());
    // "Datei" -> "Protokollordner…": the menu opens on "Schließen", the
    // first entry open while a record runs.
    ASSERT_TRUE(run.display.focusWindow(
        QStringLiteral("^Isobuten/2-Buten Alkylierung")));
    ASSERT_TRUE(
        run.display.press({QStringLiteral("alt+d"), QStringLiteral("Down"),
                           QStringLiteral("Return")}));
    ASSERT_TRUE(run.display.focusWindow(QStringLiteral("^Protokollordner$")))
        << run.describe();
    const pid_t chooser = childWith(station, "--choose-log-folder");
    ASSERT_GT(chooser, 0) << run.describe();
    QElapsedTimer t;
    t.start();
    if (bySignal) {
      ::kill(station, SIGTERM);
    } else {
      ASSERT_TRUE(run.display.focusWindow(
          QStringLiteral("^Isobuten/2-Buten Alkylierung")));
      // "Ende" is the last entry: up from the first one.
      ASSERT_TRUE(
          run.display.press({QStringLiteral("alt+d"), QStringLiteral("Up"),
                             QStringLiteral("Return")}));
    }
    ASSERT_TRUE(run.program.waitForFinished(10000)) << run.describe();
    run.err += run.program.readAllStandardError();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit) << run.describe();
    EXPECT_EQ(run.program.exitCode(), 0) << run.describe();
    EXPECT_EQ(::kill(chooser, 0), -1) << "the dialog " << chooser << " runs on";
    EXPECT_TRUE(run.err.contains("ordner.csv geschlossen")) << run.describe();
    EXPECT_FALSE(run.err.contains("QProcess")) << run.describe();
  }
}
