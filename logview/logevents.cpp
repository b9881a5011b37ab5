/*
 * Reads the events belonging to a log and answers, row by row, which date a line has and whether
 * an instrument was out. logEventsFrom keeps the events and picks the outage spans from them; the
 * remaining functions work from that LogEvents and the log's times without changing either. Events
 * count data lines from 1 while LogData counts rows from 0, so row + 1 is the line wherever the
 * two meet.
 */
#include "logview/logevents.h"

#include "common/smallfile.h"

#include <QFileInfo>
#include <QLocale>
#include <cmath>

namespace logview {

namespace ev = lab::events;

namespace {

// A record of weeks with an event every minute stays far below this.
constexpr qint64 MaxEventsBytes = 64LL * 1024 * 1024;

bool covers(const ev::Span &s, qint64 line) {
  return line >= s.fromLine && (s.toLine == 0 || line < s.toLine);
}

// Rounding to milliseconds can reach a full day: 86399.9996 becomes 86400000, which is no valid
// QTime. The second modulo turns it into midnight.
QTime timeOfDay(double seconds) {
  const double tod = std::fmod(seconds, 86400.0);
  return QTime::fromMSecsSinceStartOfDay(int(std::lround(tod * 1000)) %
                                         (86400 * 1000));
}

} // namespace

LogEvents logEventsFrom(const QByteArray &bytes) {
  LogEvents out;
  out.present = true;
  const ev::ReadEvents read = ev::readEvents(bytes);
  out.events = read.events;
  // A line that does not fit is reported, but the events that were read are still used and present
  // stays true.
  if (read.badLine > 0)
    out.problem =
        QStringLiteral("Zeile %1: %2").arg(read.badLine).arg(read.problem);
  // Spans of other kinds are dropped here, so the functions that use outages need not check the
  // kind.
  for (const ev::Span &s : ev::spans(out.events))
    if (s.kind == ev::OutageStart)
      out.outages << s;
  return out;
}

LogEvents readLogEvents(const QString &logPath) {
  const QString path = ev::eventsPathFor(logPath);
  const lab::SmallFile f = lab::readSmallFile(path, MaxEventsBytes);
  LogEvents out;
  if (f.status == lab::SmallFile::Read) {
    out = logEventsFrom(f.bytes);
  } else if (f.status != lab::SmallFile::Missing || f.danglingLink) {
    out.problem = QStringLiteral("Ereignisdatei %1 %2")
                      .arg(QFileInfo(path).fileName(),
                           lab::smallFileReason(f, MaxEventsBytes));
  }
  // Set last because logEventsFrom returns a fresh object; datesNote needs the path even when no
  // file was found.
  out.path = path;
  return out;
}

// valueCurrent compares these names with Span::source, so they must match the events file exactly.
// Two columns share "Druckplatine", so one outage of it makes both not current.
QString columnSource(Column c) {
  switch (c) {
  case Masse:
    return QStringLiteral("Waage");
  case MscWert0:
  case PSystem:
    return QStringLiteral("Druckplatine");
  case CoriFlow:
    return QStringLiteral("Durchflussmesser");
  case DrehzahlIst:
    return QStringLiteral("Pumpe");
  }
  return {};
}

std::vector<std::optional<QDateTime>> rowDateTimes(const LogData &data,
                                                   const LogEvents &events) {
  std::vector<std::optional<QDateTime>> out(data.size());
  QList<ev::Event> marks;
  for (const ev::Event &e : events.events)
    if (ev::isDateMark(e))
      marks << e;
  // Must be stable: of two marks for the same line, the later in the list stays later and wins
  // below.
  std::stable_sort(
      marks.begin(), marks.end(),
      [](const ev::Event &a, const ev::Event &b) { return a.line < b.line; });
  qsizetype next = 0;
  const ev::Event *mark = nullptr;
  for (std::size_t row = 0; row < data.size(); ++row) {
    const qint64 line = qint64(row) + 1;
    while (next < marks.size() && marks[next].line <= line)
      mark = &marks[next++];
    if (mark)
      out[row] = ev::lineDateTime(*mark, timeOfDay(data.time[row]));
  }
  return out;
}

std::optional<QDateTime> rowDateTime(const LogData &data,
                                     const LogEvents &events, std::size_t row) {
  // Also catches the data.size() - 1 that datesNote passes for an empty log, which wraps to the
  // largest std::size_t.
  if (row >= data.size())
    return std::nullopt;
  return ev::lineDateTime(events.events, qint64(row) + 1,
                          timeOfDay(data.time[row]));
}

// Goes through all outages on each call; with none, every value counts as current.
bool valueCurrent(const LogEvents &events, Column c, std::size_t row) {
  const QString source = columnSource(c);
  for (const ev::Span &s : events.outages)
    if (s.source == source && covers(s, qint64(row) + 1))
      return false;
  return true;
}

QByteArray eventColumnsHeader(char separator) {
  return QByteArrayLiteral(",Zeitpunkt,Masse aktuell,MSC1211_Wert0 aktuell,"
                           "P_System aktuell,CORI_Flow aktuell,"
                           "Drehzahl_Ist aktuell")
      .replace(',', separator);
}

// Writes one date field and one field per column, in the order of eventColumnsHeader; the two must
// change together. An unknown date leaves its field empty, but its separator is still written.
void appendEventColumns(QByteArray &out, const LogEvents &events,
                        const std::optional<QDateTime> &at, std::size_t row,
                        char separator) {
  out.append(separator);
  if (at)
    out.append(ev::dateTimeText(*at).toLatin1());
  for (int c = 0; c < ColumnCount; ++c) {
    out.append(separator);
    out.append(valueCurrent(events, Column(c), row) ? '1' : '0');
  }
}

std::vector<ShadedSpan> shadedSpans(const LogData &data,
                                    const LogEvents &events) {
  std::vector<ShadedSpan> out;
  if (data.size() == 0)
    return out;
  const auto timeOfLine = [&](qint64 line) {
    const auto row = std::size_t(std::max<qint64>(1, line) - 1);
    return data.time[std::min(row, data.size() - 1)];
  };
  for (const ev::Span &s : events.outages) {
    if (std::size_t(s.fromLine) > data.size())
      continue; // not yet read
    ShadedSpan span;
    span.t0 = timeOfLine(s.fromLine);
    // To the line after it, so a span of one line still has a width; to
    // the last line read while it is open.
    span.t1 = s.toLine == 0 ? data.time.back() : timeOfLine(s.toLine);
    span.source = s.source;
    span.reason = s.reason;
    // The line numbers are passed on as they are, even where the times above were limited to the
    // rows read.
    span.fromLine = s.fromLine;
    span.toLine = s.toLine;
    out.push_back(span);
  }
  return out;
}

QList<ev::Span> outagesAt(const LogEvents &events, std::size_t row) {
  QList<ev::Span> out;
  for (const ev::Span &s : events.outages)
    if (covers(s, qint64(row) + 1))
      out << s;
  return out;
}

QString datesNote(const LogData &data, const LogEvents &events) {
  if (!events.present) {
    if (!events.problem.isEmpty())
      return QStringLiteral("Datum unbekannt: %1").arg(events.problem);
    return QStringLiteral("Datum unbekannt (keine Ereignisdatei %1)")
        .arg(QFileInfo(events.path).fileName());
  }
  QStringList note;
  const auto from = rowDateTime(data, events, 0);
  const auto to = rowDateTime(data, events, data.size() - 1);
  // Both ends must be known for a range. Otherwise the date is called unknown, except for an empty
  // log, which gets no remark on dates.
  if (from && to) {
    const QLocale locale;
    const QString first = locale.toString(from->date(), QLocale::ShortFormat);
    const QString last = locale.toString(to->date(), QLocale::ShortFormat);
    note << (first == last ? QStringLiteral("am %1").arg(first)
                           : QStringLiteral("%1 bis %2").arg(first, last));
  } else if (data.size() > 0) {
    note << QStringLiteral("Datum unbekannt (kein Beginn in der "
                           "Ereignisdatei)");
  }
  if (!events.outages.isEmpty())
    note << (events.outages.size() == 1
                 ? QStringLiteral("1 Ausfall")
                 : QStringLiteral("%1 Ausfälle").arg(events.outages.size()));
  // Here the file was read but has a line that does not fit, so the problem is added to the dates
  // instead of replacing them.
  if (!events.problem.isEmpty())
    note << QStringLiteral("Ereignisdatei %1").arg(events.problem);
  return note.join(QStringLiteral(", "));
}

} // namespace logview
