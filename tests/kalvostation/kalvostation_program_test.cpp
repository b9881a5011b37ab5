// The station program itself: it starts with every port missing and ends
// cleanly when the session asks it to.
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <gtest/gtest.h>

TEST(StationProgram, StartsWithEveryPortMissingAndEndsOnRequest) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *port : {"COM1", "COM3", "COM4", "COM7", "COM8"})
      env.insert(QString::fromLatin1(port),
                 QStringLiteral("/nonexistent/labsuite-tty"));
    QProcess program;
    program.setProcessEnvironment(env);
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
