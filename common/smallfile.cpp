#include "common/smallfile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab {

namespace {
SmallFile failed(SmallFile::Status status, int error = 0) {
  SmallFile f;
  f.status = status;
  f.error = error;
  return f;
}
} // namespace

SmallFile readSmallFile(const QString &path, qint64 maxBytes) {
  const QByteArray native = QFile::encodeName(path);
  // A look before opening keeps devices from being opened at all; the
  // check on the open descriptor below is the one that counts.
  struct stat st {};
  if (::stat(native.constData(), &st) != 0)
    return failed(errno == ENOENT || errno == ENOTDIR ? SmallFile::Missing
                                                      : SmallFile::Failed,
                  errno);
  if (!S_ISREG(st.st_mode))
    return failed(SmallFile::NotRegular);
  const int fd =
      ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return failed(errno == ENOENT ? SmallFile::Missing : SmallFile::Failed,
                  errno);
  SmallFile f;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(SmallFile::NotRegular);
  }
  if (st.st_size > maxBytes) {
    ::close(fd);
    return failed(SmallFile::TooLarge);
  }
  // The file may grow while it is read; one byte past the bound tells.
  f.bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
  qsizetype got = 0;
  for (;;) {
    if (got == f.bytes.size()) {
      if (got > maxBytes)
        break;
      f.bytes.resize(std::min<qsizetype>(got * 2 + 4096, maxBytes + 1));
    }
    const ssize_t n = ::read(fd, f.bytes.data() + got,
                             static_cast<size_t>(f.bytes.size() - got));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int e = errno;
      ::close(fd);
      return failed(SmallFile::Failed, e);
    }
    if (n == 0)
      break;
    got += n;
  }
  ::close(fd);
  if (got > maxBytes)
    return failed(SmallFile::TooLarge);
  f.bytes.truncate(got);
  f.status = SmallFile::Read;
  return f;
}

QString smallFileProblem(const SmallFile &file, qint64 maxBytes) {
  switch (file.status) {
  case SmallFile::Read:
    return {};
  case SmallFile::Missing:
    return QStringLiteral("no such file");
  case SmallFile::NotRegular:
    return QStringLiteral("not a regular file");
  case SmallFile::TooLarge:
    return QStringLiteral("larger than %1 bytes").arg(maxBytes);
  case SmallFile::Failed:
    break;
  }
  return QString::fromLocal8Bit(std::strerror(file.error));
}

} // namespace lab
