#include "common/regularfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab::files {

namespace {
Check refused(Status status, int error = 0, unsigned mode = 0) {
  Check c;
  c.status = status;
  c.error = error;
  c.mode = mode;
  return c;
}
} // namespace

int openRegular(const char *path, Check &check) {
  // A look before opening keeps devices from being opened at all; the
  // check on the open descriptor below is the one that counts.
  struct stat st {};
  if (::stat(path, &st) != 0) {
    const int e = errno;
    check = refused(
        e == ENOENT || e == ENOTDIR ? Status::Missing : Status::Failed, e);
    struct stat link {};
    check.danglingLink =
        e == ENOENT && ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    check = refused(Status::NotRegular, 0, st.st_mode);
    return -1;
  }
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENXIO) // a FIFO swapped in since the look
      check = refused(Status::NotRegular, 0, S_IFIFO);
    else
      check = refused(e == ENOENT ? Status::Missing : Status::Failed, e);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    check = refused(Status::NotRegular, 0, st.st_mode);
    return -1;
  }
  check = Check();
  check.status = Status::Read;
  check.mode = st.st_mode;
  check.owner = st.st_uid;
  check.size = st.st_size;
  return fd;
}

Check readRegular(const char *path, long long maxBytes, std::string &bytes) {
  bytes.clear();
  Check c;
  const int fd = openRegular(path, c);
  if (fd < 0)
    return c;
  if (c.size > maxBytes) {
    ::close(fd);
    c.status = Status::TooLarge;
    return c;
  }
  // The file may grow while it is read, or claim no size and give bytes
  // without end; one byte past the bound tells.
  const auto bound = static_cast<std::size_t>(maxBytes) + 1;
  bytes.resize(
      std::min<std::size_t>(static_cast<std::size_t>(c.size) + 1, bound));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got >= bound)
        break;
      bytes.resize(std::min<std::size_t>(got * 2 + 4096, bound));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      c.status = Status::Failed;
      c.error = errno;
      break;
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (c.status == Status::Read && got >= bound)
    c.status = Status::TooLarge;
  if (c.status != Status::Read)
    bytes.clear();
  else
    bytes.resize(got);
  return c;
}

std::string describe(const Check &check, long long maxBytes) {
  switch (check.status) {
  case Status::Read:
    return {};
  case Status::Missing:
    return check.danglingLink ? "a symbolic link to a missing file"
                              : "no such file";
  case Status::NotRegular:
    if (S_ISFIFO(check.mode))
      return "a FIFO, not a regular file";
    if (S_ISCHR(check.mode) || S_ISBLK(check.mode))
      return "a device, not a regular file";
    if (S_ISDIR(check.mode))
      return "a folder, not a regular file";
    return "not a regular file";
  case Status::TooLarge:
    return "larger than " + std::to_string(maxBytes) + " bytes";
  case Status::Failed:
    break;
  }
  return std::strerror(check.error);
}

} // namespace lab::files
