#pragma once
// The record's events file beside a log (common/recordevents.h), as the
// viewer and its exports use it: each line's full date, which values were
// current, and the spans an instrument was out. Plain functions without
// widgets; a log without the file reads as before, its dates unknown.

#include "common/recordevents.h"
#include "logview/logreader.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace logview {

struct LogEvents {
  bool present = false; // the file beside the log was read
  QString path;         // where it is looked for
  // Why it could not be read, or its first line that does not fit; empty
  // when all is well or there is none.
  QString problem;
  QList<lab::events::Event> events;
  QList<lab::events::Span> outages; // the instruments' spans, not the disk's
};

// The file beside the log at logPath: absent is no problem; one that is
// no regular file, too large or unreadable is said so.
LogEvents readLogEvents(const QString &logPath);
LogEvents logEventsFrom(const QByteArray &bytes);

// The instrument whose answers column c holds, as the station names it.
QString columnSource(Column c);

// Each data row's date and time (row 0 = the first data line), empty where
// no mark gives it; all empty without the file.
std::vector<std::optional<QDateTime>> rowDateTimes(const LogData &data,
                                                   const LogEvents &events);

// The same for one row.
std::optional<QDateTime> rowDateTime(const LogData &data,
                                     const LogEvents &events, std::size_t row);

// Whether the value of column c in `row` was current: its instrument was
// not out. Without the file every value counts as current.
bool valueCurrent(const LogEvents &events, Column c, std::size_t row);

// The export's columns from the events: after the log's own, the line's
// date and time, then per value whether it was current ("1") or not
// ("0"). The header's part begins with its separator.
QByteArray eventColumnsHeader(char separator = ',');
void appendEventColumns(QByteArray &out, const LogEvents &events,
                        const std::optional<QDateTime> &at, std::size_t row,
                        char separator = ',');

// An outage as the plot shades it, in LogData::time's seconds.
struct ShadedSpan {
  double t0 = 0, t1 = 0;
  QString source, reason;
  qint64 fromLine = 0, toLine = 0; // toLine 0: to the end
};
std::vector<ShadedSpan> shadedSpans(const LogData &data,
                                    const LogEvents &events);
// The outages that cover `row`, for the cursor panel.
QList<lab::events::Span> outagesAt(const LogEvents &events, std::size_t row);

// What the window's status line says about the dates: the record's date
// range, or that it is unknown and why.
QString datesNote(const LogData &data, const LogEvents &events);

} // namespace logview
