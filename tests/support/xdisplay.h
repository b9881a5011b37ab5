#pragma once
// A virtual X server (Xvfb) of a test's own, and keys typed into the
// windows on it through the XTEST extension (xdotool), so a test can drive
// a real program's menus without a display and without a network port:
// the server listens on its local socket only (-nolisten tcp), and only
// clients that hold its cookie (an authority file in the test's folder,
// readable by its user alone) may connect.

#include "listeners.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class VirtualDisplay {
public:
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay &) = delete;
  VirtualDisplay &operator=(const VirtualDisplay &) = delete;
  ~VirtualDisplay() { stop(); }

  static bool available() {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
  }

  // Starts the server on the first free display; false with `error` when
  // it does not come up. Two servers started at once may pick one display
  // and the second ends: then it is tried again.
  bool start(QString &error) {
    if (!folder_.isValid() || !writeAuthority(error))
      return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (startOnce(error))
        return true;
      stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(
          100 + QRandomGenerator::global()->bounded(800)));
    }
    return false;
  }

  QString display() const { return display_; }
  qint64 pid() const { return server_ ? server_->processId() : 0; }

  // `env` set up to reach this server only.
  void addTo(QProcessEnvironment &env) const {
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("XAUTHORITY"), authority());
  }

  // Runs xdotool with `args`; false when it fails or takes over `ms`.
  bool xdotool(const QStringList &args, int ms = 10000) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    addTo(env);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000))
      return false;
    if (!p.waitForFinished(ms)) {
      p.kill();
      p.waitForFinished();
      return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  // Gives the keyboard to the first visible window whose title matches
  // `title` (a regular expression), waiting up to `ms` for it to appear.
  bool focusWindow(const QString &title, int ms = 10000) const {
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    title, QStringLiteral("windowfocus"),
                    QStringLiteral("--sync"), QStringLiteral("%1")},
                   ms);
  }
  // Presses each chord ("alt+d", "Return", "shift+Tab") in turn.
  bool press(const QStringList &chords) const {
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                               QStringLiteral("150")} +
                   chords);
  }
  bool type(const QString &text) const {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"),
                    QStringLiteral("80"), text});
  }

private:
  QString authority() const {
    return folder_.filePath(QStringLiteral("Xauthority"));
  }
  // One MIT-MAGIC-COOKIE-1 entry for any display (family FamilyWild, no
  // address, no number): the server takes its cookies from it, and every
  // client given this file finds the cookie whatever display it got.
  bool writeAuthority(QString &error) const {
    QByteArray cookie(16, '\0');
    QRandomGenerator::system()->fillRange(
        reinterpret_cast<quint32 *>(cookie.data()), 4);
    const auto counted = [](const QByteArray &b) {
      return QByteArray(1, char(b.size() >> 8)) +
             QByteArray(1, char(b.size() & 0xff)) + b;
    };
    const QByteArray entry = QByteArray("\xff\xff", 2) + counted({}) +
                             counted({}) + counted("MIT-MAGIC-COOKIE-1") +
                             counted(cookie);
    QFile f(authority());
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f.write(entry) != entry.size() || !f.flush()) {
      error = QStringLiteral("cannot write ") + authority();
      return false;
    }
    return true;
  }

  bool startOnce(QString &error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error = QStringLiteral("no pipe");
      return false;
    }
    const int writeEnd = fds[1];
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->setStandardOutputFile(
        folder_.filePath(QStringLiteral("xvfb.log")));
    // The write end goes to the server (the display number comes through
    // it); the read end stays here.
    server_->setChildProcessModifier(
        [writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
    // -noreset: a server resets when its last client leaves and drops the
    // connections that come meanwhile; one xdotool after another would
    // meet that now and then.
    server_->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QString::number(writeEnd),
                    QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset"),
                    QStringLiteral("-auth"), authority()});
    ::close(writeEnd);
    const bool started = server_->waitForStarted(5000);
    QByteArray number;
    QDeadlineTimer deadline(15000);
    while (started && !number.endsWith('\n') && !deadline.hasExpired() &&
           server_->state() == QProcess::Running) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char c[16];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n <= 0)
          break;
        number.append(c, n);
      }
    }
    ::close(fds[0]);
    bool ok = false;
    const int n = number.trimmed().toInt(&ok);
    if (!ok || server_->state() != QProcess::Running) {
      QFile log(folder_.filePath(QStringLiteral("xvfb.log")));
      log.open(QIODevice::ReadOnly);
      error = QStringLiteral("Xvfb did not start: ") +
              QString::fromLocal8Bit(log.readAll());
      return false;
    }
    display_ = QStringLiteral(":%1").arg(n);
    const std::vector<std::string> open =
        listenersOutsideLoopback(static_cast<pid_t>(server_->processId()));
    if (!open.empty()) {
      error = QStringLiteral("Xvfb listens outside loopback: ") +
              QString::fromStdString(joined(open));
      stop();
      return false;
    }
    return true;
  }

  void stop() {
    if (!server_)
      return;
    if (server_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(server_->processId()), SIGTERM);
      if (!server_->waitForFinished(5000)) {
        server_->kill();
        server_->waitForFinished();
      }
    }
    server_.reset();
    display_.clear();
  }

  QTemporaryDir folder_;
  std::unique_ptr<QProcess> server_;
  QString display_;
};

} // namespace testsupport
