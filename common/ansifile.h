#pragma once
// Writer for the suite's text files: Windows-1252, CR LF line ends, and each
// line handed to the operating system (and to the disk) as it is written, so
// a crash or power loss loses at most the line being written.

#include <QString>

namespace lab {

class AnsiTextFile {
public:
  AnsiTextFile() = default;
  ~AnsiTextFile();
  AnsiTextFile(const AnsiTextFile &) = delete;
  AnsiTextFile &operator=(const AnsiTextFile &) = delete;

  // Whether a symbolic link standing under the file's name is followed.
  // A log created in a shared folder refuses it: anyone could otherwise
  // point the name at a file of the operator and have it emptied. Replace
  // removes the link and makes a new file in its place, leaving what it
  // pointed at alone: for a name the user has agreed to replace.
  enum class FinalLink { Follow, Refuse, Replace };

  // Creates the file (empties an existing one). False with errorString()
  // set when it cannot be created; nothing is then open. Only a regular
  // file is ever emptied or written: a FIFO or a device under that name
  // is refused, without waiting on it.
  bool create(const QString &path, FinalLink link = FinalLink::Follow);
  // Writes text + CR LF. False when the write did not reach the file in
  // full; the file stays open so a later line can be tried again.
  bool writeLine(const QString &text);
  // Writes count lines in one piece: all of them reach the file, or none.
  bool writeLines(const QString *lines, qsizetype count);
  void close();

  bool isOpen() const { return fd_ >= 0; }
  QString path() const { return path_; }
  QString errorString() const { return error_; }
  // Syncing each line to the disk is on by default; tests of large files
  // may switch it off, and a writer that must not wait on the disk does
  // and syncs handle() on a thread of its own (lab::DiskSync).
  void setSyncEachLine(bool on) { sync_ = on; }
  // The open file's descriptor, -1 when none is open.
  int handle() const { return fd_; }
  // Lines in UTF-8 instead of Windows-1252, for files beside the log that
  // other tools read (the record's events).
  void setUtf8(bool on) { utf8_ = on; }

private:
  int fd_ = -1;
  bool sync_ = true;
  bool utf8_ = false;
  QString path_;
  QString error_;
};

} // namespace lab
