// The station against a pseudo-terminal standing in for the module's
// serial line: the window with the real port control, and the program.
#include "common/clock.h"
#include "dosalix/Form1.h"
#include "serial/portfactory.h"

#include "tests/support/programenv.h"
#include "tests/support/pseudoline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const QByteArray StartUpFrames =
    QByteArray::fromHex("01 05 04 00 00 00 00 C8 D2"
                        "01 06 05 00 00 00 00 00 0C");

struct NoSleep final : dosalix::Sleeper {
  void sleepMs(std::int32_t) override {}
};

using testsupport::PseudoLine;

void pumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

} // namespace

TEST(DosalixPty, WindowSendsItsStartUpFramesAndShowsTheReply) {
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  qputenv("COM1", line.path().toLocal8Bit());
  NoSleep sleeper;
  dosalix::Form1 form(serial::SystemPortFactory::instance(),
                      lab::SystemClock::instance(), sleeper);
  form.Timer1.stop(); // keep the line to the start-up frames
  ASSERT_TRUE(form.TMCL3->portOpen()) << form.TMCL3->openError().toStdString();
  EXPECT_EQ(line.read(18, 5000, pumpEvents).toHex(' '),
            StartUpFrames.toHex(' '));

  // The module's answer comes in through the receive handler.
  ASSERT_TRUE(line.write(QByteArray::fromHex("02 01 64 06 00 03 82 70 FC")));
  QDeadlineTimer deadline(5000);
  while (form.Label1->text() != QStringLiteral("230000") &&
         !deadline.hasExpired())
    pumpEvents();
  EXPECT_EQ(form.Label1->text(), QStringLiteral("230000"));
  EXPECT_EQ(form.findChild<QLabel *>(QStringLiteral("Label6(4)"))->text(),
            QStringLiteral("get axis parameter"));
}

TEST(DosalixPty, BubbleFramesAreOnTheLineWhileTheDosingWaits) {
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  qputenv("COM1", line.path().toLocal8Bit());
  // At each wait, what the module has received by then (no event loop runs
  // during the wait, just as in the program).
  struct LineWatcher final : dosalix::Sleeper {
    PseudoLine *line = nullptr;
    QList<qsizetype> received;
    void sleepMs(std::int32_t) override {
      const qsizetype expected = 18 + 18 * (received.size() + 1);
      received << line->read(expected, 2000).size();
    }
  } sleeper;
  sleeper.line = &line;
  dosalix::Form1 form(serial::SystemPortFactory::instance(),
                      lab::SystemClock::instance(), sleeper);
  form.Timer1.stop();
  form.Blase->click();
  EXPECT_EQ(sleeper.received, (QList<qsizetype>{36, 54}));
  EXPECT_EQ(line.read(63, 2000).mid(18).toHex(' '),
            QByteArray::fromHex("01 05 04 00 00 00 00 C8 D2"
                                "01 04 01 00 00 00 04 05 0F"
                                "01 05 04 00 00 00 07 D0 E1"
                                "01 04 01 00 00 00 00 3D 43"
                                "01 05 04 00 00 00 00 C8 D2")
                .toHex(' '));
}

TEST(DosalixPty, WindowWithPortOneMissing) {
  qputenv("COM1", "/nonexistent/labsuite-tty");
  NoSleep sleeper;
  dosalix::Form1 form(serial::SystemPortFactory::instance(),
                      lab::SystemClock::instance(), sleeper);
  EXPECT_FALSE(form.TMCL3->portOpen());
  EXPECT_EQ(form.lblPortStatus->text(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar"));
  // A poll and a stop on the closed port send nothing and leave the
  // module's captions at their design texts; the window stays usable.
  const QString position = form.Label1->text();
  form.Timer1_Timer();
  form.StopBtn->click();
  pumpEvents();
  EXPECT_EQ(form.Label1->text(), position);
  EXPECT_FALSE(form.TMCL3->portOpen());
  EXPECT_EQ(form.lblPortStatus->text(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar"));
  form.Ende->click();
  EXPECT_TRUE(form.hasEnded());
}

TEST(DosalixProgram, StartsOnAPseudoTerminalAndSendsItsStartUpFrames) {
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  testsupport::ProgramFolders folders;
  QProcess program;
  folders.prepare(program, {{1, line.path()}});
  program.start(QStringLiteral(DOSALIX_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  EXPECT_EQ(line.read(18, 10000).toHex(' '), StartUpFrames.toHex(' '));
  // Then it polls the position twice a second.
  EXPECT_EQ(line.read(27, 5000).mid(18).toHex(' '),
            QByteArray("01 06 01 00 00 00 00 00 08").toLower());
  EXPECT_EQ(program.state(), QProcess::Running);
  program.kill();
  program.waitForFinished(5000);
}

TEST(DosalixProgram, StopsTheMotorWhenTheSessionEndsIt) {
  // A logout or a kill from a terminal must not leave a moving plunger.
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  testsupport::ProgramFolders folders;
  QProcess program;
  folders.prepare(program, {{1, line.path()}});
  program.start(QStringLiteral(DOSALIX_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  ASSERT_EQ(line.read(18, 10000).toHex(' '), StartUpFrames.toHex(' '));
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(5000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  // The last frame on the line is the motor stop.
  line.read(line.received().size() + 64, 500);
  EXPECT_EQ(line.received().right(9).toHex(' '),
            QByteArray("01 03 00 00 00 00 00 00 04"));
}

TEST(DosalixProgram, StartsWithPortOneMissing) {
  testsupport::ProgramFolders folders;
  QProcess program;
  folders.prepare(program, {{1, QStringLiteral("/nonexistent/labsuite-tty")}});
  program.start(QStringLiteral(DOSALIX_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  // Still running after its start-up and a few poll ticks.
  EXPECT_FALSE(program.waitForFinished(1500))
      << program.readAllStandardError().toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
  program.kill();
  program.waitForFinished(5000);
}
