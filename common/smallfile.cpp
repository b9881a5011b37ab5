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
SmallFile failed(SmallFile::Status status, int error = 0, unsigned mode = 0) {
  SmallFile f;
  f.status = status;
  f.error = error;
  f.mode = mode;
  return f;
}

bool isLink(const QByteArray &native) {
  struct stat st {};
  return ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString sizeText(qint64 bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
  if (bytes >= 1024 && bytes % 1024 == 0)
    return QStringLiteral("%1 KB").arg(bytes / 1024);
  return QStringLiteral("%1 Bytes").arg(bytes);
}
} // namespace

int openRegularFile(const QString &path, SmallFile &file) {
  const QByteArray native = QFile::encodeName(path);
  // A look before opening keeps devices from being opened at all; the
  // check on the open descriptor below is the one that counts.
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) {
    const int e = errno;
    file = failed(e == ENOENT || e == ENOTDIR ? SmallFile::Missing
                                              : SmallFile::Failed,
                  e);
    file.danglingLink = e == ENOENT && isLink(native);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    file = failed(SmallFile::NotRegular, 0, st.st_mode);
    return -1;
  }
  const int fd =
      ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENXIO) // a FIFO swapped in since the look
      file = failed(SmallFile::NotRegular, 0, S_IFIFO);
    else
      file = failed(e == ENOENT ? SmallFile::Missing : SmallFile::Failed, e);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    file = failed(SmallFile::NotRegular, 0, st.st_mode);
    return -1;
  }
  file = SmallFile();
  file.mode = st.st_mode;
  file.owner = st.st_uid;
  file.size = st.st_size;
  return fd;
}

SmallFile checkSmallFile(const QString &path, qint64 maxBytes) {
  SmallFile f;
  const int fd = openRegularFile(path, f);
  if (fd < 0)
    return f;
  ::close(fd);
  if (f.size > maxBytes)
    f.status = SmallFile::TooLarge;
  else
    f.status = SmallFile::Read; // readable; bytes stay empty
  return f;
}

SmallFile readSmallFile(const QString &path, qint64 maxBytes) {
  SmallFile f;
  const int fd = openRegularFile(path, f);
  if (fd < 0)
    return f;
  const SmallFile opened = f;
  const auto refuse = [&](SmallFile::Status status, int error = 0) {
    ::close(fd);
    SmallFile r = opened;
    r.status = status;
    r.error = error;
    return r;
  };
  if (f.size > maxBytes)
    return refuse(SmallFile::TooLarge);
  // The file may grow while it is read; one byte past the bound tells.
  f.bytes.resize(static_cast<qsizetype>(f.size) + 1);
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
      return refuse(SmallFile::Failed, errno);
    }
    if (n == 0)
      break;
    got += n;
  }
  ::close(fd);
  if (got > maxBytes)
    return failed(SmallFile::TooLarge, 0, opened.mode);
  f.bytes.truncate(got);
  f.status = SmallFile::Read;
  return f;
}

QString smallFileProblem(const SmallFile &file, qint64 maxBytes) {
  switch (file.status) {
  case SmallFile::Read:
    return {};
  case SmallFile::Missing:
    return file.danglingLink
               ? QStringLiteral("a symbolic link to a missing file")
               : QStringLiteral("no such file");
  case SmallFile::NotRegular:
    if (S_ISFIFO(file.mode))
      return QStringLiteral("a FIFO, not a regular file");
    if (S_ISCHR(file.mode) || S_ISBLK(file.mode))
      return QStringLiteral("a device, not a regular file");
    if (S_ISDIR(file.mode))
      return QStringLiteral("a folder, not a regular file");
    return QStringLiteral("not a regular file");
  case SmallFile::TooLarge:
    return QStringLiteral("larger than %1 bytes").arg(maxBytes);
  case SmallFile::Failed:
    break;
  }
  return QString::fromLocal8Bit(std::strerror(file.error));
}

QString smallFileReason(const SmallFile &file, qint64 maxBytes) {
  switch (file.status) {
  case SmallFile::Read:
    return {};
  case SmallFile::Missing:
    return file.danglingLink
               ? QStringLiteral("ist ein symbolischer Link auf eine fehlende "
                                "Datei")
               : QStringLiteral("fehlt");
  case SmallFile::NotRegular:
    if (S_ISFIFO(file.mode))
      return QStringLiteral("ist ein FIFO, keine gewöhnliche Datei");
    if (S_ISCHR(file.mode) || S_ISBLK(file.mode))
      return QStringLiteral("ist ein Gerät, keine gewöhnliche Datei");
    if (S_ISDIR(file.mode))
      return QStringLiteral("ist ein Ordner, keine gewöhnliche Datei");
    if (S_ISSOCK(file.mode))
      return QStringLiteral("ist ein Socket, keine gewöhnliche Datei");
    return QStringLiteral("ist keine gewöhnliche Datei");
  case SmallFile::TooLarge:
    return QStringLiteral("ist größer als %1").arg(sizeText(maxBytes));
  case SmallFile::Failed:
    break;
  }
  return QStringLiteral("ist nicht lesbar: %1")
      .arg(QString::fromLocal8Bit(std::strerror(file.error)));
}

} // namespace lab
