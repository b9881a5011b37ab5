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

  // Creates the file (empties an existing one). False with errorString()
  // set when it cannot be created; nothing is then open.
  bool create(const QString &path);
  // Writes text + CR LF. False when the write did not reach the file in
  // full; the file stays open so a later line can be tried again.
  bool writeLine(const QString &text);
  void close();

  bool isOpen() const { return fd_ >= 0; }
  QString path() const { return path_; }
  QString errorString() const { return error_; }
  // Syncing each line to the disk is on by default; tests of large files
  // may switch it off.
  void setSyncEachLine(bool on) { sync_ = on; }

private:
  int fd_ = -1;
  bool sync_ = true;
  QString path_;
  QString error_;
};

} // namespace lab
