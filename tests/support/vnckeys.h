#pragma once
// Keys typed into a program that runs on Qt's VNC platform
// (QT_QPA_PLATFORM=vnc:port=N): a bare RFB client that sends key events
// and nothing else, so a test can drive the real program's menus and
// windows without a display.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

// A free TCP port on this machine, for the program's VNC server.
inline int freeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

class VncKeys {
public:
  enum : std::uint32_t {
    Tab = 0xff09,
    Return = 0xff0d,
    ShiftL = 0xffe1,
    AltL = 0xffe9,
  };
  ~VncKeys() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  // Connects and does the handshake (no security); false on any failure.
  bool connectTo(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval t{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
      return false;
    const QByteArray version = read(12);
    if (!version.startsWith("RFB ") || !send(version))
      return false;
    if (version < QByteArray("RFB 003.007")) {
      // 3.3: the server names the one security type, 1 for none.
      if (read(4) != QByteArray("\0\0\0\x01", 4))
        return false;
    } else {
      const QByteArray count = read(1);
      if (count.size() != 1 ||
          !read(static_cast<uchar>(count[0])).contains('\x01') ||
          !send(QByteArray(1, '\x01')))
        return false;
      if (version >= QByteArray("RFB 003.008") &&
          read(4) != QByteArray(4, '\0'))
        return false;
    }
    if (!send(QByteArray(1, '\x01'))) // shared
      return false;
    const QByteArray init = read(24);
    if (init.size() != 24)
      return false;
    const auto *p = reinterpret_cast<const uchar *>(init.constData()) + 20;
    const int nameLength = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    return read(nameLength).size() == nameLength;
  }
  // Presses the keys together (the first ones held as modifiers), lets go
  // in reverse order, and gives the program a moment.
  bool press(std::initializer_list<std::uint32_t> keys) {
    for (std::uint32_t k : keys)
      if (!key(k, true))
        return false;
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
      if (!key(*it, false))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return true;
  }
  bool type(const QString &text) {
    for (QChar c : text)
      if (!press({c.unicode()}))
        return false;
    return true;
  }

private:
  bool key(std::uint32_t keysym, bool down) {
    QByteArray m(8, '\0');
    m[0] = 4;
    m[1] = down ? 1 : 0;
    for (int i = 0; i < 4; ++i)
      m[4 + i] = static_cast<char>((keysym >> (24 - 8 * i)) & 0xff);
    return send(m);
  }
  bool send(const QByteArray &bytes) {
    return ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()),
                  MSG_NOSIGNAL) == bytes.size();
  }
  QByteArray read(int n) {
    QByteArray out;
    char buf[256];
    while (out.size() < n) {
      const ssize_t got = ::recv(
          fd_, buf, std::min<size_t>(sizeof buf, size_t(n - out.size())), 0);
      if (got <= 0)
        return {};
      out.append(buf, got);
    }
    return out;
  }
  int fd_ = -1;
};

} // namespace testsupport
