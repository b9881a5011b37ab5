#pragma once
// Opening one of the station's two logs under a name: nothing there, and
// the file is made; a file or a symbolic link there, and it is replaced
// only when the user says so (a link by a new file, whatever it pointed at
// left as it is); a folder, a FIFO or a device is refused without a
// question, as nothing is ever written to one.

#include "common/ansifile.h"

#include <QString>
#include <functional>

namespace dosalix {

struct LogOpening {
  enum Result { Created, Declined, Refused };
  Result result = Refused;
  QString error; // for Refused: why
};

// ask gets the question and returns true for yes.
LogOpening openLog(lab::AnsiTextFile &log, const QString &path,
                   const std::function<bool(const QString &)> &ask);

} // namespace dosalix
