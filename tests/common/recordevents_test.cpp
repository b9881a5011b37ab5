// The events file's lines, its dates and its spans, by tables.

#include "common/recordevents.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

namespace ev = lab::events;

QDateTime at(const char *iso) {
  const QDateTime t =
      QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
  return t.toOffsetFromUtc(t.offsetFromUtc());
}

ev::Event event(const char *when, qint64 line, const QString &kind,
                const QString &source = {}, const QString &detail = {}) {
  return {at(when), line, kind, source, detail};
}

TEST(EventLines, FormatAndParseAsTheFileHoldsThem) {
  const struct {
    ev::Event e;
    const char *line;
  } cases[] = {
      {event("2027-01-03T23:59:59.500+01:00", 1234, ev::OutageStart,
             QStringLiteral("Pumpe"), ev::ReasonSilent),
       "2027-01-03T23:59:59.500+01:00;1234;AusfallBeginn;Pumpe;keine Antwort"},
      {event("2027-01-04T00:00:00.000+00:00", 7, ev::Midnight),
       "2027-01-04T00:00:00.000+00:00;7;Mitternacht;;"},
      {event("2026-03-29T03:00:00.250+02:00", 2, ev::ClockJump, {},
             QStringLiteral("von 2026-03-29T01:59:59.750+01:00")),
       "2026-03-29T03:00:00.250+02:00;2;Uhrsprung;;"
       "von 2026-03-29T01:59:59.750+01:00"},
      {event("2026-06-10T12:00:00.000-05:30", 1, ev::AlarmCame,
             QStringLiteral("T2_Reaktor"),
             QStringLiteral("ALARM \"T2\"; 15,3 °C > 15,0")),
       "2026-06-10T12:00:00.000-05:30;1;AlarmKommt;T2_Reaktor;"
       "\"ALARM \"\"T2\"\"; 15,3 °C > 15,0\""},
  };
  for (const auto &c : cases) {
    const QString line = QString::fromUtf8(c.line);
    EXPECT_EQ(ev::formatLine(c.e), line);
    QString problem;
    const std::optional<ev::Event> back = ev::parseLine(line, &problem);
    ASSERT_TRUE(back) << c.line << ": " << problem.toStdString();
    EXPECT_EQ(*back, c.e) << c.line;
    EXPECT_EQ(back->at.offsetFromUtc(), c.e.at.offsetFromUtc()) << c.line;
  }
}

TEST(EventLines, LinesThatAreNoEventAreRefused) {
  const char *bad[] = {
      "2027-01-03T23:59:59.500;1;Beginn;;", // no offset: whose local time?
      "2027-01-03 23:59:59;1;Beginn;;",
      "2027-01-03T23:59:59.500+15:00;1;Beginn;;", // no zone is that far off
      "2027-01-03T23:59:59.500+01:00;0;Beginn;;",
      "2027-01-03T23:59:59.500+01:00;x;Beginn;;",
      "2027-01-03T23:59:59.500+01:00;1;;;",
      "2027-01-03T23:59:59.500+01:00;1;Beginn;",
      "2027-01-03T23:59:59.500+01:00;1;Beginn;;\"offen",
      "2027-01-03T23:59:59.500+01:00;1;Beginn;a\"b;",
  };
  for (const char *line : bad) {
    QString problem;
    EXPECT_FALSE(ev::parseLine(QString::fromUtf8(line), &problem)) << line;
    EXPECT_FALSE(problem.isEmpty()) << line;
  }
}

TEST(EventLines, TheFileIsReadOnWithABadLineAndWithoutACutLastOne) {
  const QByteArray file =
      "\xEF\xBB\xBFZeitpunkt;Zeile;Ereignis;Quelle;Angabe\r\n"
      "2027-01-03T10:00:00.000+01:00;1;Beginn;;p.csv\r\n"
      "kaputt\r\n"
      "2027-01-03T10:00:05.000+01:00;11;AusfallBeginn;Waage;keine Antwort\n"
      "2027-01-03T10:00:09.000+01:00;19;AusfallEnde;Wa";
  const ev::ReadEvents read = ev::readEvents(file);
  EXPECT_EQ(read.badLine, 3);
  ASSERT_EQ(read.events.size(), 2);
  EXPECT_EQ(read.events[1].source, QStringLiteral("Waage"));
  EXPECT_EQ(ev::readEvents("Zeit;Ereignis\r\n").badLine, 1);
}

TEST(EventLines, TheFileBesideTheLog) {
  EXPECT_EQ(ev::eventsPathFor(QStringLiteral("/lab/Probe_7.csv")),
            QStringLiteral("/lab/Probe_7.events.csv"));
  EXPECT_EQ(ev::eventsPathFor(QStringLiteral("Probe.CSV")),
            QStringLiteral("Probe.events.csv"));
}

TEST(EventDates, WhatATickMarks) {
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  const auto local = [&](int d, int h, int m, int s, int ms) {
    return QDateTime(QDate(2026, 3, d), QTime(h, m, s, ms), berlin);
  };
  const struct {
    QDateTime previous, now;
    ev::Mark mark;
    const char *what;
  } cases[] = {
      {local(10, 9, 0, 0, 0), local(10, 9, 0, 0, 500), ev::Mark::None, "tick"},
      {local(10, 9, 0, 0, 0), local(10, 9, 0, 8, 0), ev::Mark::None,
       "a late tick"},
      {local(10, 23, 59, 59, 750), local(11, 0, 0, 0, 250), ev::Mark::Midnight,
       "midnight"},
      {local(10, 9, 0, 0, 0), local(10, 8, 59, 59, 900), ev::Mark::ClockJump,
       "back a little"},
      {local(10, 9, 0, 0, 0), local(10, 9, 5, 0, 0), ev::Mark::ClockJump,
       "on by minutes"},
      {local(10, 9, 0, 0, 0), local(12, 9, 0, 0, 0), ev::Mark::ClockJump,
       "on by days"},
      {local(29, 1, 59, 59, 750), local(29, 3, 0, 0, 250), ev::Mark::ClockJump,
       "summer time: same instant step, new offset"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ev::markBetween(c.previous, c.now, 500), c.mark) << c.what;
}

// Each log line's date from the marks at or before it; the lines carry
// the time of day only.
TEST(EventDates, EveryLineGetsItsDate) {
  const QList<ev::Event> events{
      event("2027-01-03T23:59:58.000+01:00", 1, ev::RecordStart),
      event("2027-01-03T23:59:59.000+01:00", 3, ev::OutageStart,
            QStringLiteral("Pumpe"), ev::ReasonCablePulled),
      event("2027-01-04T00:00:00.000+01:00", 5, ev::Midnight),
      event("2027-01-04T00:00:02.000+01:00", 9, ev::ClockJump),
      event("2027-01-04T00:00:03.000+01:00", 11, ev::RecordEnd),
  };
  const struct {
    qint64 line;
    QTime time;
    const char *expected; // empty: no date
  } cases[] = {
      {1, QTime(23, 59, 58), "2027-01-03T23:59:58.000+01:00"},
      {4, QTime(23, 59, 59), "2027-01-03T23:59:59.000+01:00"},
      {5, QTime(0, 0, 0), "2027-01-04T00:00:00.000+01:00"},
      {8, QTime(0, 0, 1), "2027-01-04T00:00:01.000+01:00"},
      {9, QTime(0, 0, 2), "2027-01-04T00:00:02.000+01:00"},
  };
  for (const auto &c : cases) {
    const std::optional<QDateTime> d = ev::lineDateTime(events, c.line, c.time);
    ASSERT_TRUE(d) << c.line;
    EXPECT_EQ(ev::dateTimeText(*d), QString::fromLatin1(c.expected)) << c.line;
  }
  // The mark's tick a moment before midnight, its line's time after it.
  const QList<ev::Event> lateMark{
      event("2027-01-03T23:59:59.900+00:00", 1, ev::RecordStart)};
  EXPECT_EQ(ev::lineDateTime(lateMark, 1, QTime(0, 0, 0))->date(),
            QDate(2027, 1, 4));
  EXPECT_FALSE(ev::lineDateTime({}, 1, QTime(0, 0, 0)));
}

TEST(EventSpans, OutagesAndFullDisksFromTheirEvents) {
  const QString pump = QStringLiteral("Pumpe"), waage = QStringLiteral("Waage"),
                log = QStringLiteral("Messprotokoll");
  const QList<ev::Event> events{
      event("2027-01-03T10:00:00.000+01:00", 1, ev::RecordStart),
      event("2027-01-03T10:00:01.000+01:00", 3, ev::OutageStart, pump,
            ev::ReasonSilent),
      event("2027-01-03T10:00:02.000+01:00", 5, ev::OutageStart, waage,
            ev::ReasonPortNotOpen),
      // the reason changes: a new span where the first ends
      event("2027-01-03T10:00:03.000+01:00", 7, ev::OutageStart, pump,
            ev::ReasonCablePulled),
      event("2027-01-03T10:00:04.000+01:00", 9, ev::DiskFullStart, log,
            QStringLiteral("Platte voll")),
      event("2027-01-03T10:00:05.000+01:00", 11, ev::OutageEnd, pump,
            ev::ReasonCablePulled),
      event("2027-01-03T10:00:06.000+01:00", 13, ev::DiskFullEnd, log),
      event("2027-01-03T10:00:07.000+01:00", 15, ev::OutageEnd, pump),
  };
  const QList<ev::Span> s = ev::spans(events);
  ASSERT_EQ(s.size(), 4);
  const struct {
    QString source, reason;
    qint64 fromLine, toLine;
  } expected[] = {
      {pump, ev::ReasonSilent, 3, 7},
      {waage, ev::ReasonPortNotOpen, 5, 0}, // still out at the end
      {pump, ev::ReasonCablePulled, 7, 11},
      {log, QStringLiteral("Platte voll"), 9, 13},
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].source, expected[i].source) << i;
    EXPECT_EQ(s[i].reason, expected[i].reason) << i;
    EXPECT_EQ(s[i].fromLine, expected[i].fromLine) << i;
    EXPECT_EQ(s[i].toLine, expected[i].toLine) << i;
    EXPECT_EQ(s[i].to.has_value(), expected[i].toLine != 0) << i;
  }
  EXPECT_EQ(s[3].kind, ev::DiskFullStart);
}

} // namespace
