#pragma once
// The one way the suite reads a file, in plain C++ for the programs
// without Qt (the simulator) and beneath lab::readSmallFile: only a
// regular file is opened, never waiting (O_NONBLOCK, then checked on the
// open descriptor), and never more than a bound is read, so a FIFO
// without a writer cannot block and an endless device cannot fill memory.

#include <string>

namespace lab::files {

enum class Status {
  Read,       // the bytes are the whole file
  Missing,    // no file of that name (or a folder on the way is missing)
  NotRegular, // a FIFO, a device, a folder, a socket
  TooLarge,   // more than the bound
  Failed,     // the system refused it; error holds errno
};

struct Check {
  Status status = Status::Missing;
  int error = 0;
  // Missing, but the name is a symbolic link whose target is missing.
  bool danglingLink = false;
  unsigned mode = 0;  // st_mode of what stands there, unless Missing/Failed
  unsigned owner = 0; // of a regular file, from the open descriptor
  long long size = 0; // of a regular file when it was opened
};

// The descriptor of the regular file under `path`, opened for reading
// with O_NONBLOCK; -1 with `check` saying why not. The caller closes it.
int openRegular(const char *path, Check &check);

// Reads the whole file into `bytes` (emptied unless Read).
Check readRegular(const char *path, long long maxBytes, std::string &bytes);

// A short English reason for a status other than Read.
std::string describe(const Check &check, long long maxBytes);

} // namespace lab::files
