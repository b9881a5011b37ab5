#pragma once
// A measurement log read from its file and followed by its name: only a
// regular file is opened, never waiting (a FIFO or a device under the
// name is refused at once), up to a bound that no log reaches; what the
// file gains is read as it arrives, a file emptied is read again, and a
// file put in its place by rename (as editors and sync tools save) is read
// from its start. No widgets, so tests call it directly.

#include "logview/logreader.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace logview {

// A 24-hour log is about 9 MB; this is many weeks of lines.
constexpr qint64 MaxLogBytes = qint64(256) * 1024 * 1024;

class LogFile {
public:
  LogFile() = default;
  LogFile(const LogFile &) = delete;
  LogFile &operator=(const LogFile &) = delete;
  ~LogFile() { close(); }

  // Opens the file under `path`. False when it is no regular file or
  // cannot be read; error() then names the file and the reason.
  bool open(const QString &path);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  struct Step {
    bool restarted = false; // `reader` was begun anew: another or emptied file
    qint64 bytesRead = 0;
    bool failed = false; // the file can no longer be read; see error()
  };
  // Looks at the name and the file again and gives `reader` what is new.
  Step follow(LogReader &reader);

  QString error() const { return error_; }
  qint64 offset() const { return offset_; }

private:
  bool fail(const QString &why);
  // Takes the open descriptor as the file followed from its start.
  void adopt(int fd);

  QString path_;
  int fd_ = -1;
  std::uint64_t device_ = 0, inode_ = 0;
  qint64 offset_ = 0;
  QString error_;
  std::vector<char> buffer_;
};

} // namespace logview
