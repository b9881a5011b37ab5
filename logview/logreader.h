#pragma once
// Reading the station's measurement logs: the eight head lines, then one
// line of six fields every 500 ms. Plain functions and one incremental
// reader without widgets, so tests and the fuzzer call them directly.
//
// A log carries the decimal separator of the desktop it was written on;
// the reader takes it from the file itself (the first number with a
// separator decides) and never from the viewer's own settings.

#include "common/recordhead.h"

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace logview {

// The five value columns after the time, in file order.
enum Column { Masse, MscWert0, PSystem, CoriFlow, DrehzahlIst };
inline constexpr int ColumnCount = 5;

using RecordHead = lab::RecordHead;

struct LogData {
  RecordHead head;
  QString columnHeader; // line 8 as written
  // Seconds from midnight of the first line's day; a time of day earlier
  // than the one before by more than half a day goes on into the next
  // day, so the curves pass midnight.
  std::vector<double> time;
  // One value per line for each column; an empty mass field (no balance
  // reading yet) is NaN, as are "NaN" and the infinities.
  std::array<std::vector<double>, ColumnCount> values;
  // '.' or ',' once a number with a separator was read, else 0.
  char decimalSeparator = 0;
  // False once a time of day went back by less than half a day (a clock
  // set back); drawing then cannot search the times.
  bool timesAscending = true;

  std::size_t size() const { return time.size(); }
};

// Takes a log as its bytes arrive: complete lines at once, the bytes after
// the last line end kept until the next feed. A UTF-8 byte order mark
// before the first line is skipped. The first line that does not
// fit stops the reading; what was read before it stays.
class LogReader {
public:
  // False once a line did not fit (now or earlier).
  bool feed(std::string_view bytes);

  const LogData &data() const { return data_; }
  LogData &data() { return data_; }
  bool failed() const { return errorLine_ > 0; }
  // The line that did not fit (1 = first line of the file), 0 when none.
  std::int64_t errorLine() const { return errorLine_; }
  // Says which line does not fit and why, in the program's language.
  QString error() const { return error_; }
  // Complete lines read so far, head included.
  std::int64_t lines() const { return lines_; }
  bool headComplete() const { return lines_ >= 8; }
  // Bytes after the last line end: a line still being written, or the
  // last line cut off when the file is complete.
  std::size_t pendingBytes() const { return pending_.size() + start_.size(); }

private:
  bool feedLines(std::string_view bytes);
  bool line(std::string_view text);
  bool headLine(std::string_view text);
  bool dataLine(std::string_view text);
  bool fail(const QString &why);

  LogData data_;
  std::string pending_;
  std::string start_;         // the file's first bytes, until known
  bool startChecked_ = false; // whether they begin with a byte order mark
  bool utf8_ = false;         // they did: the text is UTF-8
  std::int64_t lines_ = 0;
  std::int64_t errorLine_ = 0;
  QString error_;
  std::array<QString, 6> rawHead_;
  std::int64_t separatorLine_ = 0; // where the separator was decided
  double day_ = 0;                 // seconds added for days passed
  int lastTimeOfDay_ = -1;
};

// A whole file in one go.
struct ReadResult {
  LogData data;
  QString error; // empty when every complete line fits
  std::int64_t errorLine = 0;
  // The last line had no line end (a crash cut it); it was left out.
  bool cutLastLine = false;
};
ReadResult readLog(std::string_view bytes);
// What a reader took so far, as if it were the whole file.
ReadResult readLog(LogReader &&reader);

// Seconds since midnight for "hh:nn:ss" with any one separator that is no
// digit; -1 when the text is no time of day.
int timeOfDaySeconds(std::string_view text);

// The sample id the station named the file after: the file name without
// its ".csv".
QString sampleIdOf(const QString &path);

} // namespace logview
