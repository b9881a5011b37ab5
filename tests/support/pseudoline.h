#pragma once
// The device's end of a serial line for tests: the master side of a
// pseudo-terminal whose slave the program under test opens as its port.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

class PseudoLine {
public:
  // keepSlaveOpen holds the slave open here too, so the master never sees
  // a hang-up while the program has not opened (or has closed) its side.
  explicit PseudoLine(bool keepSlaveOpen = true) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
      return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!keepSlaveOpen) {
      ::close(slave_);
      slave_ = -1;
    }
    path_ = QString::fromLocal8Bit(name);
  }
  ~PseudoLine() {
    if (master_ >= 0)
      ::close(master_);
    if (slave_ >= 0)
      ::close(slave_);
  }
  PseudoLine(const PseudoLine &) = delete;
  PseudoLine &operator=(const PseudoLine &) = delete;

  bool ok() const { return !path_.isEmpty(); }
  QString path() const { return path_; }
  int master() const { return master_; }

  // Reads until n bytes came in all or the time ran out; pump runs the
  // program's side in between when it lives in this process.
  QByteArray read(qsizetype n, int timeoutMs,
                  const std::function<void()> &pump = {}) {
    QDeadlineTimer deadline(timeoutMs);
    while (got_.size() < n && !deadline.hasExpired()) {
      if (pump)
        pump();
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        char buf[512];
        const ssize_t r = ::read(master_, buf, sizeof buf);
        if (r > 0)
          got_.append(buf, r);
      }
    }
    return got_.left(n);
  }
  // Everything read so far.
  const QByteArray &received() const { return got_; }
  // True when all bytes went out.
  bool write(const QByteArray &bytes) {
    return ::write(master_, bytes.constData(),
                   static_cast<size_t>(bytes.size())) == bytes.size();
  }

private:
  int master_ = -1, slave_ = -1;
  QString path_;
  QByteArray got_;
};

} // namespace testsupport
