#include "common/writetarget.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab {

namespace {

QString systemError(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

} // namespace

WriteTarget checkWriteTarget(const QString &path) {
  WriteTarget t;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    // A missing folder on the way is the creator's error to report.
    if (errno == ENOENT)
      return t;
    t.kind = WriteTarget::Failed;
    t.error = errno;
    return t;
  }
  if (S_ISREG(st.st_mode)) {
    t.kind = WriteTarget::Regular;
  } else if (S_ISLNK(st.st_mode)) {
    t.kind = WriteTarget::Link;
    char buf[4096];
    const ssize_t n = ::readlink(native.constData(), buf, sizeof buf);
    t.linkTarget = n > 0 ? QFile::decodeName(QByteArray(buf, n))
                         : QFileInfo(path).symLinkTarget();
  } else {
    t.kind = WriteTarget::NotRegular;
    t.type = st.st_mode & S_IFMT;
  }
  return t;
}

QString fileKindName(mode_t type) {
  switch (type & S_IFMT) {
  case S_IFDIR:
    return QStringLiteral("ein Ordner");
  case S_IFIFO:
    return QStringLiteral("eine FIFO");
  case S_IFCHR:
  case S_IFBLK:
    return QStringLiteral("ein Gerät");
  case S_IFSOCK:
    return QStringLiteral("ein Socket");
  case S_IFLNK:
    return QStringLiteral("ein symbolischer Link");
  case S_IFREG:
    return QStringLiteral("eine Datei");
  default:
    return QStringLiteral("keine Datei");
  }
}

QString writeTargetRefusal(const WriteTarget &target) {
  switch (target.kind) {
  case WriteTarget::Absent:
  case WriteTarget::Regular:
    return {};
  case WriteTarget::Link:
    return QStringLiteral("Die Datei ist ein symbolischer Link (auf "
                          "\u201E%1\u201C); ihm wird nicht gefolgt.")
        .arg(target.linkTarget);
  case WriteTarget::NotRegular:
    return QStringLiteral("Die Datei ist keine gewöhnliche Datei, sondern %1.")
        .arg(fileKindName(target.type));
  case WriteTarget::Failed:
    break;
  }
  return systemError(target.error);
}

QString writeFailureReason(int error) {
  switch (error) {
  case ENOSPC:
    return QStringLiteral("Platte voll");
  case EDQUOT:
    return QStringLiteral("Kontingent auf der Platte erschöpft");
  case EFBIG:
    return QStringLiteral("Datei zu groß");
  case EIO:
    return QStringLiteral("Ein-/Ausgabefehler");
  case EROFS:
    return QStringLiteral("Dateisystem nur lesbar");
  case EACCES:
  case EPERM:
    return QStringLiteral("Zugriff verweigert");
  case EEXIST:
    return QStringLiteral("eine Datei dieses Namens ist schon da");
  default:
    return systemError(error);
  }
}

DiskCalls realDiskCalls() { return {&::write, &::fsync, &::close}; }

DiskCalls &wholeFileDiskCalls() {
  static DiskCalls calls = realDiskCalls();
  return calls;
}

namespace {

bool writeAllThrough(const DiskCalls &calls, int fd, const QByteArray &bytes) {
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = calls.write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = ENOSPC; // nothing taken: no room
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Puts the new file under the name without replacing anything that has
// come there meanwhile; where the file system cannot rename so, a hard
// link does the same.
int renameIfFree(const char *from, const char *to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  if (::link(from, to) != 0)
    return errno;
  ::unlink(from);
  return 0;
}

} // namespace

bool writeAll(int fd, const QByteArray &bytes) {
  return writeAllThrough(realDiskCalls(), fd, bytes);
}

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error,
                   WholeFile mode) {
  const auto fail = [error](const QString &why) {
    if (error)
      *error = why;
    return false;
  };
  const WriteTarget target = checkWriteTarget(path);
  if (target.kind != WriteTarget::Absent &&
      (mode == WholeFile::CreateNew || target.kind != WriteTarget::Regular)) {
    const QString refusal = writeTargetRefusal(target);
    return fail(refusal.isEmpty() ? writeFailureReason(EEXIST) : refusal);
  }
  const QByteArray native = QFile::encodeName(path);
  struct stat old {};
  if (target.kind == WriteTarget::Regular) {
    if (::access(native.constData(), W_OK) != 0 ||
        ::lstat(native.constData(), &old) != 0)
      return fail(writeFailureReason(errno));
  }

  // The new file beside the old one: a rename within one folder is the
  // step that replaces it. The name is made here rather than with mkstemp
  // so that a new file gets the user's umask, as any other file would.
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  int fd = -1;
  QByteArray temporary;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary =
        QFile::encodeName(QStringLiteral("%1/.%2.%3")
                              .arg(folder, info.fileName())
                              .arg(QRandomGenerator::global()->generate(), 8,
                                   16, QLatin1Char('0')));
    fd = ::open(temporary.constData(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      return fail(writeFailureReason(errno));
  }
  if (fd < 0)
    return fail(writeFailureReason(EEXIST));
  const DiskCalls calls = wholeFileDiskCalls();
  const auto discard = [&](int e) {
    calls.close(fd);
    ::unlink(temporary.constData());
    return fail(writeFailureReason(e));
  };
  if (target.kind == WriteTarget::Regular &&
      ::fchmod(fd, old.st_mode & 07777) != 0)
    return discard(errno);
  // Each step must have gone well before the next: a write that failed
  // must never be followed by a rename, whatever the sync says after it.
  if (!writeAllThrough(calls, fd, bytes) || calls.sync(fd) != 0)
    return discard(errno);
  // A failed close may have lost what the sync had not yet covered on
  // some file systems; the file is not taken either way.
  if (calls.close(fd) != 0) {
    const int e = errno;
    ::unlink(temporary.constData());
    return fail(writeFailureReason(e));
  }
  // rename() replaces whatever has come under the name meanwhile without
  // following it, and never a folder.
  const int renamed =
      mode == WholeFile::CreateNew
          ? renameIfFree(temporary.constData(), native.constData())
          : (::rename(temporary.constData(), native.constData()) == 0 ? 0
                                                                      : errno);
  if (renamed != 0) {
    ::unlink(temporary.constData());
    return fail(writeFailureReason(renamed));
  }
  // The new name on the disk too; a file system that cannot sync a folder
  // says EINVAL and has nothing to do.
  const int dir = ::open(QFile::encodeName(folder).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int synced = calls.sync(dir) == 0 ? 0 : errno;
    ::close(dir);
    if (synced != 0 && synced != EINVAL)
      return fail(writeFailureReason(synced));
  }
  return true;
}

QString settingsNotSavedText(const QString &file, const QString &reason) {
  QString why = reason.trimmed();
  if (why.endsWith(QLatin1Char('.')))
    why.chop(1);
  return QStringLiteral("Einstellungen nicht gespeichert: %1 (%2)")
      .arg(file, why);
}

bool saveSettingsFile(const QString &path, const QByteArray &bytes,
                      QString *message) {
  QString writePath;
  QString why;
  if (settingsWritePath(path, &writePath, &why) &&
      saveWholeFile(writePath, bytes, &why))
    return true;
  if (message)
    *message = settingsNotSavedText(path, why);
  return false;
}

bool settingsWritePath(const QString &path, QString *writePath,
                       QString *error) {
  const WriteTarget target = checkWriteTarget(path);
  if (target.kind == WriteTarget::Absent ||
      target.kind == WriteTarget::Regular) {
    *writePath = path;
    return true;
  }
  if (target.kind == WriteTarget::Link) {
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (resolved) {
      const QString real = QFile::decodeName(resolved);
      ::free(resolved);
      const WriteTarget behind = checkWriteTarget(real);
      if (behind.kind == WriteTarget::Regular) {
        *writePath = real;
        return true;
      }
      if (error)
        *error = QStringLiteral("Die Datei ist ein symbolischer Link auf "
                                "\u201E%1\u201C, und das ist keine "
                                "gewöhnliche Datei, sondern %2.")
                     .arg(target.linkTarget, fileKindName(behind.type));
      return false;
    }
    if (error)
      *error = QStringLiteral("Die Datei ist ein symbolischer Link ins Leere "
                              "(auf \u201E%1\u201C); ihm wird nicht gefolgt.")
                   .arg(target.linkTarget);
    return false;
  }
  if (error)
    *error = writeTargetRefusal(target);
  return false;
}

} // namespace lab
