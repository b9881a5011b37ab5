// The test tool against a pseudo-terminal standing in for the module's
// serial line: the window with the real port control, and the program.
#include "serial/portfactory.h"
#include "spritze/Form1.h"

#include "tests/support/programenv.h"
#include "tests/support/pseudoline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using testsupport::PseudoLine;

void pumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

} // namespace

TEST(SpritzePty, StatusTwiceShowsTheFirstReplyOnTheRealLine) {
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  qputenv("COM1", line.path().toLocal8Bit());
  spritze::Form1 form(serial::SystemPortFactory::instance());
  ASSERT_TRUE(form.TMCL3->portOpen()) << form.TMCL3->openError().toStdString();
  EXPECT_TRUE(form.lblPortStatus->text().isEmpty());

  form.Status->click();
  EXPECT_EQ(line.read(9, 5000, pumpEvents).toHex(' '),
            QByteArray("01 06 01 00 00 00 00 00 08").toLower());
  ASSERT_TRUE(line.write(QByteArray::fromHex("02 01 64 06 00 00 04 D2 45")));
  // Let the reply cross the line; the tool has no receive handler, so it
  // waits in the port until the next command reads it.
  QDeadlineTimer deadline(5000);
  while (form.TMCL3->inBufferCount() < 9 && !deadline.hasExpired())
    pumpEvents();
  form.Status->click();
  EXPECT_EQ(form.Label1->text(), QStringLiteral("1234"));

  form.Ende->click();
  EXPECT_EQ(line.read(27, 5000, pumpEvents).mid(18).toHex(' '),
            QByteArray("01 03 00 00 00 00 00 00 04").toLower());
}

TEST(SpritzePty, WindowWithPortOneMissing) {
  qputenv("COM1", "/nonexistent/labsuite-tty");
  spritze::Form1 form(serial::SystemPortFactory::instance());
  EXPECT_FALSE(form.TMCL3->portOpen());
  EXPECT_EQ(form.lblPortStatus->text(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar"));
  // A status request on the closed port sends nothing and shows the value
  // of the reply record, which no reply has filled yet.
  ASSERT_EQ(form.Label1->text(), QStringLiteral("Label1"));
  form.Status->click();
  pumpEvents();
  EXPECT_EQ(form.Label1->text(), QStringLiteral("0"));
  EXPECT_EQ(form.lblPortStatus->text(),
            QStringLiteral("COM1 (Spritzenpumpe) nicht verfügbar"));
  form.Ende->click();
  EXPECT_TRUE(form.hasEnded());
}

TEST(SpritzeProgram, StartsOnAPseudoTerminalAndSendsNothingAtLoad) {
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  testsupport::ProgramFolders folders;
  QProcess program;
  folders.prepare(program, {{1, line.path()}});
  program.start(QStringLiteral(SPRITZE_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  line.read(1, 1500); // the tool sends only when a button is pressed
  EXPECT_TRUE(line.received().isEmpty());
  EXPECT_EQ(program.state(), QProcess::Running)
      << program.readAllStandardError().toStdString();
  program.kill();
  program.waitForFinished(5000);
}

TEST(SpritzeProgram, StartsWithPortOneMissing) {
  testsupport::ProgramFolders folders;
  QProcess program;
  folders.prepare(program, {{1, QStringLiteral("/nonexistent/labsuite-tty")}});
  program.start(QStringLiteral(SPRITZE_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  EXPECT_FALSE(program.waitForFinished(1500))
      << program.readAllStandardError().toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
  program.kill();
  program.waitForFinished(5000);
}
