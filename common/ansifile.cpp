#include "common/ansifile.h"

#include "common/cp1252.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lab {

AnsiTextFile::~AnsiTextFile() { close(); }

bool AnsiTextFile::create(const QString &path) {
  close();
  error_.clear();
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

bool AnsiTextFile::writeLine(const QString &text) {
  if (fd_ < 0) {
    error_ = QStringLiteral("file not open");
    return false;
  }
  QByteArray bytes = toCp1252(text);
  bytes.append("\r\n", 2);
  // A line that reaches the file only in part is cut off again, so a
  // retry after a full disk does not leave half a line in the log.
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error_ = QString::fromLocal8Bit(std::strerror(errno));
      if (start >= 0 && ::ftruncate(fd_, start) == 0)
        ::lseek(fd_, start, SEEK_SET);
      return false;
    }
    p += n;
    left -= n;
  }
  if (sync_ && ::fdatasync(fd_) != 0 && errno != EINVAL) {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

void AnsiTextFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

} // namespace lab
