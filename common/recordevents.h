#pragma once
// The events file beside a measurement log (<SampleId>.events.csv): what
// the log's lines cannot say themselves. The log gives each line only its
// time of day; the events give the record's dates (its start, each
// midnight, each jump of the station's clock), the spans an instrument
// was out and the disk took no lines, the lines lost and the alarms.
// UTF-8, ";" between fields, CR LF, a header line, one event a line;
// times in ISO 8601 with milliseconds and the offset from UTC. Plain
// functions without widgets: the station writes by them, the viewer reads
// by them, and both are tested by tables.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace lab::events {

// The event kinds as the file names them.
inline const QString RecordStart = QStringLiteral("Beginn");
inline const QString RecordEnd = QStringLiteral("Ende");
inline const QString Midnight = QStringLiteral("Mitternacht");
inline const QString ClockJump = QStringLiteral("Uhrsprung");
inline const QString OutageStart = QStringLiteral("AusfallBeginn");
inline const QString OutageEnd = QStringLiteral("AusfallEnde");
inline const QString DiskFullStart = QStringLiteral("PlatteVollBeginn");
inline const QString DiskFullEnd = QStringLiteral("PlatteVollEnde");
inline const QString LinesLost = QStringLiteral("ZeilenVerloren");
inline const QString AlarmCame = QStringLiteral("AlarmKommt");
inline const QString AlarmAcknowledged = QStringLiteral("AlarmQuittiert");
inline const QString AlarmWent = QStringLiteral("AlarmGeht");

// The reasons of an instrument's outage the station gives today.
inline const QString ReasonCablePulled = QStringLiteral("Kabel gezogen");
inline const QString ReasonPortNotOpen =
    QStringLiteral("Schnittstelle nicht offen");
inline const QString ReasonSilent = QStringLiteral("keine Antwort");

struct Event {
  QDateTime at;
  // The data line it belongs to: the first line of the log (1 = the line
  // after the column header) written at or after it.
  qint64 line = 0;
  QString kind;
  QString source; // the instrument, the value, "Messprotokoll"; may be empty
  QString detail; // the reason, the file, a count; may be empty

  bool operator==(const Event &) const = default;
};

// The file's first line.
QString headerLine();
// "2027-01-03T23:59:59.500+01:00;1234;AusfallBeginn;Pumpe;keine Antwort";
// a field holding ";", a quote or a line end is quoted, its quotes
// doubled.
QString formatLine(const Event &e);
// An ISO 8601 date-time with milliseconds and the offset from UTC.
QString dateTimeText(const QDateTime &at);
// One line back into an event; empty with *problem set when it is none.
std::optional<Event> parseLine(const QString &line, QString *problem = nullptr);

// "<dir>/Probe_7.events.csv" beside "<dir>/Probe_7.csv".
QString eventsPathFor(const QString &logPath);

// What the tick at `now` marks after the one at `previous`, `tickMs`
// apart as planned: a jump when the clock went back, moved on by more than
// the tick and ClockJumpSlackMs, or changed its offset from UTC (summer
// time); else midnight when the date changed; else nothing.
inline constexpr qint64 ClockJumpSlackMs = 10000;
enum class Mark { None, Midnight, ClockJump };
Mark markBetween(const QDateTime &previous, const QDateTime &now,
                 qint64 tickMs);

struct ReadEvents {
  QList<Event> events; // in the file's order
  // The first line that did not fit (1 = the header), 0 when none; the
  // lines after it are still read. A last line without its line end (cut
  // by a crash) is left out without a problem.
  qint64 badLine = 0;
  QString problem;
};
ReadEvents readEvents(const QByteArray &bytes);

// The date of each log line: the last of the record's start, a midnight
// or a clock jump at or before the line gives its date and offset, the
// line its time of day. Empty when no mark comes at or before the line.
std::optional<QDateTime> lineDateTime(const QList<Event> &events, qint64 line,
                                      const QTime &timeOfDay);
// The same from the mark that holds for the line.
QDateTime lineDateTime(const Event &mark, const QTime &timeOfDay);
// Whether the event gives the lines from its own on their date.
bool isDateMark(const Event &e);

// A span in which something was out: an instrument (OutageStart to
// OutageEnd, by source) or the disk (DiskFullStart to DiskFullEnd).
struct Span {
  QString kind; // OutageStart or DiskFullStart
  QString source;
  QString reason;
  QDateTime from;
  std::optional<QDateTime> to; // empty: still out at the end of the file
  qint64 fromLine = 0;
  qint64 toLine = 0; // the first line after it; 0 while open
};
QList<Span> spans(const QList<Event> &events);

} // namespace lab::events
