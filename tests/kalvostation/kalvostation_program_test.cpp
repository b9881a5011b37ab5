// The station program itself: it starts with every port missing and ends
// cleanly when the session asks it to.
#include "tests/support/programenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDeadlineTimer>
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
