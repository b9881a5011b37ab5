#pragma once
// A disk that fails under the suite's whole-file writer (settings files,
// exports): a full disk at the first write or after some bytes, a sync or
// a close that fails. And the file size limit of this process, under which
// the kernel itself refuses writes (EFBIG) as on a full disk, for any user.

#include "common/writetarget.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

class DiskFault {
public:
  enum Step {
    FirstWrite,     // not one byte taken
    AfterSomeBytes, // a few bytes taken, then no room
    NothingTaken,   // write() returns 0
    Sync,
    Close,
  };

  DiskFault(Step step, int error) {
    state() = {step, error, 0};
    lab::DiskCalls &calls = lab::wholeFileDiskCalls();
    saved_ = calls;
    calls.write = &write;
    calls.sync = &sync;
    calls.close = &close;
  }
  ~DiskFault() { lab::wholeFileDiskCalls() = saved_; }
  DiskFault(const DiskFault &) = delete;
  DiskFault &operator=(const DiskFault &) = delete;

  static const char *name(Step step) {
    switch (step) {
    case FirstWrite:
      return "the first write";
    case AfterSomeBytes:
      return "a write after some bytes";
    case NothingTaken:
      return "a write that takes nothing";
    case Sync:
      return "the sync";
    case Close:
      return "the close";
    }
    return "?";
  }

private:
  struct State {
    Step step;
    int error;
    size_t written;
  };
  static State &state() {
    static State s{};
    return s;
  }
  static ssize_t write(int fd, const void *bytes, size_t count) {
    State &s = state();
    if (s.step == FirstWrite) {
      errno = s.error;
      return -1;
    }
    if (s.step == NothingTaken)
      return 0;
    if (s.step == AfterSomeBytes) {
      if (s.written >= 3) {
        errno = s.error;
        return -1;
      }
      count = 1; // short writes: the writer must go on, then see the end
    }
    const ssize_t n = lab::realDiskCalls().write(fd, bytes, count);
    if (n > 0)
      s.written += static_cast<size_t>(n);
    return n;
  }
  static int sync(int fd) {
    if (state().step == Sync) {
      errno = state().error;
      return -1;
    }
    return lab::realDiskCalls().sync(fd);
  }
  static int close(int fd) {
    const int r = lab::realDiskCalls().close(fd);
    if (state().step == Close) {
      errno = state().error;
      return -1;
    }
    return r;
  }

  lab::DiskCalls saved_{};
};

// Lowers the file size limit of this process (SIGXFSZ ignored meanwhile),
// so that a write beyond it fails with EFBIG; restores both when it goes.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &l) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  bool set() const { return set_; }

private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool set_ = false;
};

// A 16 KB tmpfs over a folder (root only), for a disk that is really
// full: files are put in first, then fill() takes every free block. The
// mount goes with it.
class SmallTmpfs {
public:
  explicit SmallTmpfs(const QString &folder)
      : folder_(QFile::encodeName(folder)) {
    mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", 0,
                       "size=16k,mode=0755") == 0;
    if (!mounted_)
      error_ = std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_)
      ::umount2(folder_.constData(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs &) = delete;
  SmallTmpfs &operator=(const SmallTmpfs &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &error() const { return error_; }
  bool fill() const {
    QFile filler(QFile::decodeName(folder_) + QStringLiteral("/.filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
      return false;
    for (qsizetype chunk : {qsizetype(4096), qsizetype(1)})
      while (filler.write(QByteArray(chunk, 'x')) == chunk) {
      }
    return true;
  }

private:
  QByteArray folder_;
  bool mounted_ = false;
  std::string error_;
};

} // namespace testsupport
