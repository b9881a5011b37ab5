#pragma once
// What the suite's programs find under a name before they write a file
// there, and the one way they write a whole file (settings, registry,
// exports). The name itself is looked at, never what a link there points
// to: a link is not followed (its target could be any file of the user,
// or a new file in any folder), and a folder, FIFO or device is never
// written to (a FIFO without a reader would block the program for good, a
// device would take the bytes).

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace lab {

struct WriteTarget {
  enum Kind {
    Absent,     // nothing: a new file is made
    Regular,    // a regular file
    Link,       // a symbolic link, dangling or not
    NotRegular, // a folder, a FIFO, a device, a socket
    Failed,     // the name cannot be looked at; error holds errno
  };
  Kind kind = Absent;
  int error = 0;
  mode_t type = 0;    // the file type bits, for NotRegular
  QString linkTarget; // what a Link points at, as written in it
};

WriteTarget checkWriteTarget(const QString &path);

// What a file of this type is, for messages: "ein Ordner", "eine FIFO".
QString fileKindName(mode_t type);

// Why nothing is written under the name, for the user (German): for a
// Link, NotRegular or Failed target; empty for the others.
QString writeTargetRefusal(const WriteTarget &target);

// Writes all of bytes to fd, going on after interruptions and short
// writes; false with errno set when the system takes no more.
bool writeAll(int fd, const QByteArray &bytes);

// Why a write, a sync to the disk or a close failed, for the user
// (German, a few words): "Platte voll" for ENOSPC; the system's own text
// for what has no text here.
QString writeFailureReason(int error);

// The calls a whole file reaches the disk through. Tests put failing ones
// in (a full disk, a sync that fails) and restore the real ones after.
struct DiskCalls {
  ssize_t (*write)(int fd, const void *bytes, size_t count);
  int (*sync)(int fd);
  int (*close)(int fd);
};
DiskCalls &wholeFileDiskCalls();
DiskCalls realDiskCalls();

enum class WholeFile {
  Replace,   // a regular file under the name is replaced, or a new one made
  CreateNew, // only where nothing at all stands under the name
};

// Writes bytes as the whole new contents of the file at path: into a new
// file beside it, every write, the sync and the close checked, then
// renamed over the name, so the old contents stay whole until the new are
// on the disk; after any failure the old file stays and the new one goes.
// A regular file keeps its permissions; a read-only one is not replaced.
// A link, folder, FIFO or device under the name is refused with *error set
// (the reason, German), as is a failed write. CreateNew makes the file
// only where nothing stands under the name when it is renamed there.
bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error,
                   WholeFile mode = WholeFile::Replace);

// How every program tells that a settings file kept its old contents:
// "Einstellungen nicht gespeichert: <file> (<reason>)".
QString settingsNotSavedText(const QString &file, const QString &reason);

// The one way a settings file (kalvostation.conf, ports.conf, Graph.ini,
// the registry) is written: where settingsWritePath says, by
// saveWholeFile. False with the whole message (settingsNotSavedText,
// naming path) in *message; the file under the name is then as it was.
bool saveSettingsFile(const QString &path, const QByteArray &bytes,
                      QString *message);

// Where a settings file the user keeps (ports.conf, the registry) is
// written: the name itself when nothing or a regular file stands there;
// for a link to an existing regular file the file it leads to, so that a
// settings file kept elsewhere and linked in (a dotfile folder) stays
// linked. A link into nothing is never used to create its target, and a
// folder, FIFO or device, also behind a link, is refused: false, with the
// reason (German) in *error.
bool settingsWritePath(const QString &path, QString *writePath, QString *error);

} // namespace lab
