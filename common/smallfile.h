#pragma once
// Reading the suite's small configuration files (ports, settings, the
// control registry) without trusting what stands under their names: an
// endless device would eat all memory and a FIFO without a writer would
// block the program for good, so only regular files of a bounded size are
// read, and nothing opened here ever waits.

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
};

SmallFile readSmallFile(const QString &path, qint64 maxBytes);

// A short English reason for a status other than Read, for messages.
QString smallFileProblem(const SmallFile &file, qint64 maxBytes);

} // namespace lab
