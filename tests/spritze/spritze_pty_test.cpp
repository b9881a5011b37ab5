// The test tool against a pseudo-terminal standing in for the module's
// serial line: the window with the real port control, and the program.
#include "serial/portfactory.h"
#include "spritze/Form1.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The module's end of the line: the master side of a pseudo-terminal.
class PseudoLine {
public:
  PseudoLine() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
      return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = QString::fromLocal8Bit(name);
  }
  ~PseudoLine() {
    if (master_ >= 0)
      ::close(master_);
    if (slave_ >= 0)
      ::close(slave_);
  }
  bool ok() const { return !path_.isEmpty(); }
  QString path() const { return path_; }

  // Reads until n bytes came or the deadline passed; pump runs the
  // program's side in between when it lives in this process.
  QByteArray read(qsizetype n, int timeoutMs,
                  const std::function<void()> &pump = {}) {
    QDeadlineTimer deadline(timeoutMs);
    while (got_.size() < n && !deadline.hasExpired()) {
      if (pump)
        pump();
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        const ssize_t r = ::read(master_, buf, sizeof buf);
        if (r > 0)
          got_.append(buf, r);
      }
    }
    return got_.left(n);
  }
  qsizetype received() const { return got_.size(); }
  void write(const QByteArray &bytes) {
    ASSERT_EQ(
        ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())),
        bytes.size());
  }

private:
  int master_ = -1, slave_ = -1;
  QString path_;
  QByteArray got_;
};

void pumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

QProcessEnvironment programEnvironment(const QString &com1) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("COM1"), com1);
  return env;
}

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
  line.write(QByteArray::fromHex("02 01 64 06 00 00 04 D2 45"));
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
  EXPECT_EQ(form.lblPortStatus->text(), QStringLiteral("COM1 nicht offen"));
  form.Status->click();
  form.Ende->click();
  EXPECT_TRUE(form.hasEnded());
}

TEST(SpritzeProgram, StartsOnAPseudoTerminalAndSendsNothingAtLoad) {
  PseudoLine line;
  ASSERT_TRUE(line.ok());
  QProcess program;
  program.setProcessEnvironment(programEnvironment(line.path()));
  program.start(QStringLiteral(SPRITZE_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  line.read(1, 1500); // the tool sends only when a button is pressed
  EXPECT_EQ(line.received(), 0);
  EXPECT_EQ(program.state(), QProcess::Running)
      << program.readAllStandardError().toStdString();
  program.kill();
  program.waitForFinished(5000);
}

TEST(SpritzeProgram, StartsWithPortOneMissing) {
  QProcess program;
  program.setProcessEnvironment(
      programEnvironment(QStringLiteral("/nonexistent/labsuite-tty")));
  program.start(QStringLiteral(SPRITZE_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  EXPECT_FALSE(program.waitForFinished(1500))
      << program.readAllStandardError().toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
  program.kill();
  program.waitForFinished(5000);
}
