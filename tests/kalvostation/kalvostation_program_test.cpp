// The station program itself: it starts with every port missing and ends
// cleanly when the session asks it to.
#include "tests/support/programenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(StationProgram, StartsWithEveryPortMissingAndEndsOnRequest) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    const QString missing = QStringLiteral("/nonexistent/labsuite-tty");
    QProcess program;
    program.setProcessEnvironment(
        testsupport::programEnvironment({{1, missing},
                                         {3, missing},
                                         {4, missing},
                                         {7, missing},
                                         {8, missing}}));
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    // Still running after its start-up and some ticks of every timer.
    EXPECT_FALSE(program.waitForFinished(1500))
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
  EXPECT_FALSE(program.waitForFinished(1500))
      << program.readAllStandardError().toStdString();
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
