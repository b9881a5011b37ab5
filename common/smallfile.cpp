#include "common/smallfile.h"

#include "common/regularfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace lab {

static_assert(int(SmallFile::Read) == int(files::Status::Read) &&
              int(SmallFile::Missing) == int(files::Status::Missing) &&
              int(SmallFile::NotRegular) == int(files::Status::NotRegular) &&
              int(SmallFile::TooLarge) == int(files::Status::TooLarge) &&
              int(SmallFile::Failed) == int(files::Status::Failed));

namespace {
SmallFile fromCheck(const files::Check &c) {
  SmallFile f;
  f.status = static_cast<SmallFile::Status>(c.status);
  f.error = c.error;
  f.danglingLink = c.danglingLink;
  f.mode = c.mode;
  f.owner = c.owner;
  f.size = c.size;
  return f;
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
  files::Check c;
  const int fd = files::openRegular(QFile::encodeName(path).constData(), c);
  file = fromCheck(c);
  return fd;
}

SmallFile checkSmallFile(const QString &path, qint64 maxBytes) {
  SmallFile f;
  const int fd = openRegularFile(path, f);
  if (fd < 0)
    return f;
  ::close(fd);
  if (f.size > maxBytes)
    f.status = SmallFile::TooLarge; // else Read: readable, bytes stay empty
  return f;
}

SmallFile readSmallFile(const QString &path, qint64 maxBytes) {
  std::string bytes;
  SmallFile f = fromCheck(
      files::readRegular(QFile::encodeName(path).constData(), maxBytes, bytes));
  if (f.status == SmallFile::Read)
    f.bytes = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return f;
}

QString smallFileProblem(const SmallFile &file, qint64 maxBytes) {
  if (file.status == SmallFile::Failed)
    return QString::fromLocal8Bit(std::strerror(file.error));
  files::Check c;
  c.status = static_cast<files::Status>(file.status);
  c.danglingLink = file.danglingLink;
  c.mode = file.mode;
  return QString::fromStdString(files::describe(c, maxBytes));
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
