#include "logview/logfile.h"

#include "common/smallfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logview {

namespace {
QString named(const QString &path, const QString &reason) {
  return QStringLiteral("\"%1\" %2").arg(path, reason);
}

QString tooLarge(const QString &path) {
  lab::SmallFile f;
  f.status = lab::SmallFile::TooLarge;
  return named(path, lab::smallFileReason(f, MaxLogBytes));
}
} // namespace

bool LogFile::open(const QString &path) {
  close();
  path_ = path;
  error_.clear();
  lab::SmallFile f;
  const int fd = lab::openRegularFile(path, f);
  if (fd < 0)
    return fail(named(path, lab::smallFileReason(f, MaxLogBytes)));
  adopt(fd);
  return true;
}

void LogFile::adopt(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  offset_ = 0;
}

void LogFile::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  offset_ = 0;
}

bool LogFile::fail(const QString &why) {
  close();
  error_ = why;
  return false;
}

LogFile::Step LogFile::follow(LogReader &reader) {
  Step step;
  if (fd_ < 0) {
    step.failed = true;
    return step;
  }
  // Another file under the name: saved by writing a new file and renaming
  // it over the old one. While the name is gone (moved away, not yet back)
  // the old file is kept.
  struct stat now {};
  if (::stat(QFile::encodeName(path_).constData(), &now) == 0 &&
      (static_cast<std::uint64_t>(now.st_dev) != device_ ||
       static_cast<std::uint64_t>(now.st_ino) != inode_)) {
    lab::SmallFile f;
    const int fd = lab::openRegularFile(path_, f);
    if (fd < 0 && f.status != lab::SmallFile::Missing) {
      step.failed = !fail(named(path_, lab::smallFileReason(f, MaxLogBytes)));
      return step;
    }
    if (fd >= 0) {
      adopt(fd);
      reader = LogReader();
      step.restarted = true;
    }
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    step.failed =
        !fail(named(path_, QString::fromLocal8Bit(std::strerror(errno))));
    return step;
  }
  if (st.st_size < offset_) { // emptied: a new record of the same sample id
    offset_ = 0;
    reader = LogReader();
    step.restarted = true;
  }
  if (st.st_size > MaxLogBytes) {
    step.failed = !fail(tooLarge(path_));
    return step;
  }
  // Read to the end the file has now, never past the bound: a file that
  // claims no size may still give bytes without end.
  if (buffer_.empty())
    buffer_.resize(std::size_t(1) << 20);
  while (offset_ <= MaxLogBytes && !reader.failed()) {
    const qint64 want =
        std::min<qint64>(qint64(buffer_.size()), MaxLogBytes + 1 - offset_);
    const ssize_t n =
        ::pread(fd_, buffer_.data(), static_cast<size_t>(want), offset_);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      step.failed = !fail(
          named(path_, QStringLiteral("ist nicht lesbar: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)))));
      return step;
    }
    if (n == 0)
      break;
    offset_ += n;
    step.bytesRead += n;
    reader.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
  }
  if (offset_ > MaxLogBytes) {
    step.failed = !fail(tooLarge(path_));
  }
  return step;
}

} // namespace logview
