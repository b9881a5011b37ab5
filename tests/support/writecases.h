#pragma once
// What may stand under the name of a file a program is about to write:
// the cases every writer's test goes through. Links point into a folder
// of their own, so a test sees whether anything outside the writer's
// folder was touched or made.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace writecases {

enum class Under {
  Nothing,
  File,
  LinkToFile,
  DanglingLink,
  Fifo,
  Device, // made with mknod: root only; other users write to /dev/null
  Folder,
};

inline const char *name(Under u) {
  switch (u) {
  case Under::Nothing:
    return "nothing";
  case Under::File:
    return "a regular file";
  case Under::LinkToFile:
    return "a link to a file";
  case Under::DanglingLink:
    return "a dangling link";
  case Under::Fifo:
    return "a FIFO";
  case Under::Device:
    return "a device";
  case Under::Folder:
    return "a folder";
  }
  return "?";
}

inline bool isRoot() { return ::geteuid() == 0; }

// The folder the links point into, with the file one of them points at.
class Outside {
public:
  static constexpr const char *Kept = "keep me\n";
  Outside() { restore(); }
  // The linked file as it was, for the next case after one that may
  // write through a link.
  void restore() const {
    QFile f(victim());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write(Kept);
  }
  QString victim() const { return dir_.filePath(QStringLiteral("victim.txt")); }
  QString missing() const { return dir_.filePath(QStringLiteral("new.txt")); }
  // Nothing written to the linked file, nothing made where a link dangles.
  bool untouched() const {
    QFile f(victim());
    return f.open(QIODevice::ReadOnly) && f.readAll() == Kept &&
           !QFileInfo::exists(missing()) && !QFileInfo(missing()).isSymLink();
  }

private:
  QTemporaryDir dir_;
};

// Puts the case under path (whose folder exists). A regular file holds
// `contents`. False when it cannot be made (a device as a normal user).
inline bool make(Under u, const QString &path, const Outside &outside,
                 const QByteArray &contents = "earlier run\r\n") {
  const QByteArray native = QFile::encodeName(path);
  switch (u) {
  case Under::Nothing:
    return !QFileInfo::exists(path);
  case Under::File: {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size();
  }
  case Under::LinkToFile:
    return QFile::link(outside.victim(), path);
  case Under::DanglingLink:
    return QFile::link(outside.missing(), path);
  case Under::Fifo:
    return ::mkfifo(native.constData(), 0644) == 0;
  case Under::Device: // the same device as /dev/null
    return ::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  case Under::Folder:
    return QDir().mkdir(path);
  }
  return false;
}

// The file type standing under path now (S_IFREG, S_IFLNK, ...), 0 for
// nothing.
inline mode_t typeOf(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return 0;
  return st.st_mode & S_IFMT;
}

inline QByteArray contentsOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace writecases
