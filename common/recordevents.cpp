/*
 * Turns events into lines of text and back, and works out dates and outage spans from the events
 * read. formatLine() quotes through field(); parseLine() undoes that through splitFields(), then
 * checks the fields in turn. readEvents() cuts a file's bytes into lines for parseLine() and
 * collects the events, on which lineDateTime() and spans() then work. Nothing is kept between
 * calls, but spans() relies on the list being in the file's order.
 */
#include "common/recordevents.h"

#include <QTimeZone>
#include <algorithm>

namespace lab::events {

namespace {

const QString Header = QStringLiteral("Zeitpunkt;Zeile;Ereignis;Quelle;Angabe");

QString field(const QString &text) {
  if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
    return text;
  QString quoted = text;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The fields of a line, quotes taken off; empty when a quote is not
// closed or stands inside an unquoted field.
std::optional<QStringList> splitFields(const QString &line) {
  QStringList fields;
  QString current;
  qsizetype i = 0;
  // Each pass takes one field. A ';' at the very end still gives a last, empty field ("a;" is "a"
  // and ""), which an event without a detail needs to come to five.
  while (true) {
    current.clear();
    if (i < line.size() && line[i] == QLatin1Char('"')) {
      ++i;
      while (true) {
        if (i >= line.size())
          return std::nullopt;
        if (line[i] == QLatin1Char('"')) {
          if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
            current += QLatin1Char('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        current += line[i++];
      }
      // After the closing quote only ';' or the line's end may follow: "a"b is refused.
      if (i < line.size() && line[i] != QLatin1Char(';'))
        return std::nullopt;
    } else {
      while (i < line.size() && line[i] != QLatin1Char(';')) {
        if (line[i] == QLatin1Char('"'))
          return std::nullopt;
        current += line[i++];
      }
    }
    fields << current;
    if (i >= line.size())
      return fields;
    ++i; // the ';'
  }
}

} // namespace

QString headerLine() { return Header; }

QString dateTimeText(const QDateTime &at) {
  const int offset = at.offsetFromUtc();
  // The sign is taken off before dividing and written by itself: -12600 seconds are 210 minutes,
  // so "-03:30".
  const int minutes = std::abs(offset) / 60;
  return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         QStringLiteral("%1%2:%3")
             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Adds no line end; the caller has to. Only the three text fields can hold a separator, so only
// they go through field().
QString formatLine(const Event &e) {
  return dateTimeText(e.at) + QLatin1Char(';') + QString::number(e.line) +
         QLatin1Char(';') + field(e.kind) + QLatin1Char(';') + field(e.source) +
         QLatin1Char(';') + field(e.detail);
}

std::optional<Event> parseLine(const QString &line, QString *problem) {
  const auto fail = [&](const QString &why) -> std::optional<Event> {
    if (problem)
      *problem = why;
    return std::nullopt;
  };
  const std::optional<QStringList> fields = splitFields(line);
  if (!fields)
    return fail(QStringLiteral("Anführungszeichen nicht geschlossen"));
  if (fields->size() != 5)
    return fail(QStringLiteral("%1 Felder statt 5").arg(fields->size()));
  Event e;
  // Only the form the station writes: a date-time without its offset
  // would be taken as the reader's local time and shift the record.
  const QString &when = (*fields)[0];
  // 23 characters of date and time plus 6 of offset, as dateTimeText() writes them; a "Z" for the
  // offset or missing milliseconds fail here.
  if (when.size() != 29)
    return fail(
        QStringLiteral("kein Zeitpunkt mit Abstand zu UTC: \"%1\"").arg(when));
  const QDateTime at = QDateTime::fromString(when, Qt::ISODateWithMs);
  // No zone is more than 14 hours off UTC; a date from such an offset
  // could not be given to the lines.
  if (!at.isValid() || at.timeSpec() == Qt::LocalTime ||
      !QTimeZone(at.offsetFromUtc()).isValid())
    return fail(
        QStringLiteral("kein Zeitpunkt mit Abstand zu UTC: \"%1\"").arg(when));
  // "+00:00" comes back as UTC: kept as the offset it is.
  e.at = at.toOffsetFromUtc(at.offsetFromUtc());
  bool ok = false;
  e.line = (*fields)[1].toLongLong(&ok);
  if (!ok || e.line < 1)
    return fail(QStringLiteral("keine Zeilennummer: \"%1\"").arg((*fields)[1]));
  e.kind = (*fields)[2];
  // Only an empty kind is refused. An unknown one still becomes an event, which isDateMark() and
  // spans() pass over.
  if (e.kind.isEmpty())
    return fail(QStringLiteral("kein Ereignis"));
  e.source = (*fields)[3];
  e.detail = (*fields)[4];
  return e;
}

// "Probe.CSV" gives "Probe.events.csv"; any other ending stays, so "Probe.txt" gives
// "Probe.txt.events.csv".
QString eventsPathFor(const QString &logPath) {
  QString base = logPath;
  if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
    base.chop(4);
  return base + QStringLiteral(".events.csv");
}

Mark markBetween(const QDateTime &previous, const QDateTime &now,
                 qint64 tickMs) {
  if (!previous.isValid() || !now.isValid())
    return Mark::None;
  // Measured between instants, so a change to summer time does not show in the step and the
  // offsets are compared as well. With a tick of 1000 ms, a step of 11000 passes and 11001 is a
  // jump. A jump across midnight is marked as a jump only, which gives the date too.
  const qint64 step = previous.msecsTo(now);
  if (step < 0 || step > tickMs + ClockJumpSlackMs ||
      previous.offsetFromUtc() != now.offsetFromUtc())
    return Mark::ClockJump;
  if (previous.date() != now.date())
    return Mark::Midnight;
  return Mark::None;
}

ReadEvents readEvents(const QByteArray &bytes) {
  ReadEvents read;
  QByteArrayView rest(bytes);
  if (rest.startsWith("\xEF\xBB\xBF"))
    rest = rest.sliced(3);
  qint64 number = 0;
  // Keeps the first problem only; later bad lines are skipped without a trace.
  const auto bad = [&](const QString &why) {
    if (read.badLine == 0) {
      read.badLine = number;
      read.problem = why;
    }
  };
  while (!rest.isEmpty()) {
    const qsizetype end = rest.indexOf('\n');
    if (end < 0)
      break; // cut by a crash: left out
    QByteArrayView raw = rest.first(end);
    rest = rest.sliced(end + 1);
    ++number;
    if (raw.endsWith('\r'))
      raw.chop(1);
    const QString text = QString::fromUtf8(raw);
    if (number == 1) {
      if (text != Header)
        bad(QStringLiteral("Kopfzeile \"%1\" statt \"%2\"").arg(text, Header));
      // The first line is never parsed as an event, even when it is not the expected header.
      continue;
    }
    QString why;
    if (const std::optional<Event> e = parseLine(text, &why))
      read.events << *e;
    else
      bad(why);
  }
  return read;
}

std::optional<QDateTime> lineDateTime(const QList<Event> &events, qint64 line,
                                      const QTime &timeOfDay) {
  const Event *mark = nullptr;
  for (const Event &e : events)
    if (e.line <= line && isDateMark(e) && (!mark || e.line >= mark->line))
      mark = &e;
  if (!mark || !timeOfDay.isValid())
    return std::nullopt;
  return lineDateTime(*mark, timeOfDay);
}

bool isDateMark(const Event &e) {
  return e.kind == RecordStart || e.kind == Midnight || e.kind == ClockJump;
}

// Expects a valid time of day, which the list overload checks first. A mark at 23:59:59.900 and a
// line at 00:00:00.100 lie 86399800 ms apart, more than 12 hours, so the line gets the next day.
QDateTime lineDateTime(const Event &mark, const QTime &timeOfDay) {
  QDate date = mark.at.date();
  // The mark's own tick may have come a moment before the line's time of
  // day passed midnight.
  if (timeOfDay.msecsTo(mark.at.time()) > 12 * 3600 * 1000)
    date = date.addDays(1);
  return QDateTime(date, timeOfDay, QTimeZone(mark.at.offsetFromUtc()));
}

QList<Span> spans(const QList<Event> &events) {
  QList<Span> out;
  const auto close = [&](const QString &kind, const QString &source,
                         const Event &e) {
    // At most one span per kind and source is open, since a start closes the one before it. An end
    // without an open start changes nothing.
    for (Span &s : out)
      if (s.kind == kind && s.source == source && !s.to) {
        s.to = e.at;
        s.toLine = e.line;
        return;
      }
  };
  for (const Event &e : events) {
    if (e.kind == OutageStart || e.kind == DiskFullStart) {
      // A second start while one is open ends the first: the reason
      // changed.
      close(e.kind, e.source, e);
      out << Span{e.kind, e.source, e.detail, e.at, std::nullopt, e.line, 0};
    } else if (e.kind == OutageEnd) {
      close(OutageStart, e.source, e);
    } else if (e.kind == DiskFullEnd) {
      close(DiskFullStart, e.source, e);
    }
  }
  return out;
}

} // namespace lab::events
