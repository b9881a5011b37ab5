#pragma once
// Reading the suite's files (ports, settings, the control registry, the
// measurement logs) without trusting what stands under their names: an
// endless device would eat all memory and a FIFO without a writer would
// block the program for good, so only regular files of a bounded size are
// read, and nothing opened here ever waits. The Qt face of
// common/regularfile.h.

#include <QByteArray>
#include <QString>

namespace lab {

struct SmallFile {
  enum Status {
    Read,       // bytes hold the whole file
    Missing,    // no file of that name (or a folder on the way is missing)
    NotRegular, // a FIFO, a device, a folder, a socket
    TooLarge,   // more than the bound
    Failed,     // the system refused it; error holds errno
  };
  Status status = Missing;
  QByteArray bytes;
  int error = 0;
  // Missing, but the name is a symbolic link whose target is missing:
  // someone meant a file to be there.
  bool danglingLink = false;
  // What stands under the name (st_mode), known unless Missing or Failed.
  unsigned mode = 0;
  // Of a regular file: its owner and size when it was opened.
  unsigned owner = 0;
  qint64 size = 0;
};

SmallFile readSmallFile(const QString &path, qint64 maxBytes);

// The same checks without reading: for a file that another library opens
// by its name (a certificate file), so that it never waits on it.
SmallFile checkSmallFile(const QString &path, qint64 maxBytes);

// Opens a regular file for reading, never waiting: the descriptor, or -1
// with `file` saying why. `file` also gets mode, owner and size, taken
// from the open descriptor. The caller closes the descriptor.
int openRegularFile(const QString &path, SmallFile &file);

// A short English reason for a status other than Read, for messages.
QString smallFileProblem(const SmallFile &file, qint64 maxBytes);

// The same in German, for the programs' windows and logs, e.g. "ist ein
// FIFO, keine gewöhnliche Datei".
QString smallFileReason(const SmallFile &file, qint64 maxBytes);

} // namespace lab
