// The station program itself: it starts with every port missing and ends
// cleanly when the session asks it to.
#include "tests/support/programenv.h"

#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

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
