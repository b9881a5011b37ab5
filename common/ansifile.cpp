#include "common/ansifile.h"

#include "common/cp1252.h"
#include "common/writetarget.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab {

namespace {
QString systemError(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// The file the name leads to, links followed, is no regular file.
QString notRegular(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return QStringLiteral("Die Datei ist keine gewöhnliche Datei.");
  WriteTarget target;
  target.kind = WriteTarget::NotRegular;
  target.type = st.st_mode & S_IFMT;
  return writeTargetRefusal(target);
}
} // namespace

AnsiTextFile::~AnsiTextFile() { close(); }

bool AnsiTextFile::create(const QString &path, FinalLink link) {
  close();
  error_.clear();
  const QByteArray native = QFile::encodeName(path);
  if (link == FinalLink::Replace) {
    const WriteTarget target = checkWriteTarget(path);
    if (target.kind == WriteTarget::Link && ::unlink(native.constData()) != 0 &&
        errno != ENOENT) {
      error_ = systemError(errno);
      return false;
    }
  }
  // Opened without waiting (a FIFO without a reader would block the
  // program for good) and emptied only once it is known to be a regular
  // file, so no device or FIFO under that name is ever written to.
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (link != FinalLink::Follow)
    flags |= O_NOFOLLOW;
  const int fd = ::open(native.constData(), flags, 0644);
  if (fd < 0) {
    const int e = errno;
    // A link refused, a FIFO without a reader: said as such. Other reasons
    // (a folder among them) are the system's own.
    if (e == ELOOP && link != FinalLink::Follow)
      error_ = writeTargetRefusal(checkWriteTarget(path));
    else if (e == ENXIO)
      error_ = notRegular(path);
    if (error_.isEmpty())
      error_ = systemError(e);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = notRegular(path);
    return false;
  }
  if (::ftruncate(fd, 0) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error_ = systemError(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

bool AnsiTextFile::writeLine(const QString &text) {
  return writeLines(&text, 1);
}

bool AnsiTextFile::writeLines(const QString *lines, qsizetype count) {
  if (fd_ < 0) {
    error_ = QStringLiteral("file not open");
    return false;
  }
  QByteArray bytes;
  for (qsizetype i = 0; i < count; ++i) {
    bytes += utf8_ ? lines[i].toUtf8() : toCp1252(lines[i]);
    bytes.append("\r\n", 2);
  }
  // Lines that reach the file only in part are cut off again, so a retry
  // after a full disk does not leave half a line in the log.
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  if (!writeAll(fd_, bytes)) {
    error_ = systemError(errno);
    if (start >= 0 && ::ftruncate(fd_, start) == 0)
      ::lseek(fd_, start, SEEK_SET);
    return false;
  }
  if (sync_ && ::fdatasync(fd_) != 0 && errno != EINVAL) {
    // Not known to be on the disk: taken back like a short write, so a
    // retry does not write the lines twice.
    error_ = systemError(errno);
    if (start >= 0 && ::ftruncate(fd_, start) == 0)
      ::lseek(fd_, start, SEEK_SET);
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
