// The record's events file on the bench: a record across midnight with the
// pump's cable pulled and the disk full for a while, held against what the
// instruments and the log did; and the log the same run writes without an
// events file.

#include "simstation.h"

#include "common/recordevents.h"
#include "kalvostation/recordevents.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

namespace {

namespace ev = lab::events;

const QDateTime Start(QDate(2026, 6, 10), QTime(23, 58, 0));

struct RecordRun {
  QByteArray log, events;
  QString eventsPath, eventsStatus;
};

// From 23:58:00: the record from 23:58:02, the pump's cable out from
// 23:58:30 for 25 s, the log's disk full from 23:59:30 for 10 s, midnight;
// at 00:00:20 the clock is set back by two minutes, the end comes 10 s
// later at 23:58:30.
// What stands under the events file's name before the record.
enum class Beside { Nothing, Folder, Link };

RecordRun record(const QString &folder, Beside beside) {
  SimStation sim(37, Start);
  EXPECT_EQ(sim.bench.loadScript("30 pull 3\n55 plug 3\n"), "");
  const QString log = QDir(folder).filePath(QStringLiteral("nacht.csv"));
  RecordRun run;
  run.eventsPath = QDir(folder).filePath(QStringLiteral("nacht.events.csv"));
  // A folder: it cannot be made. A link to a file of the operator's: it
  // is not followed.
  if (beside == Beside::Folder) {
    EXPECT_TRUE(QDir().mkpath(run.eventsPath));
  } else if (beside == Beside::Link) {
    EXPECT_TRUE(QFile::link(QDir(folder).filePath(QStringLiteral("eigen.txt")),
                            run.eventsPath));
  }
  sim.bench.runUntil(2000);
  sim.startRecord(folder, QStringLiteral("nacht"));
  sim.station->Command2->click(); // the ramp moves the pump
  sim.bench.runUntil(90 * 1000);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit full = saved;
  full.rlim_cur = static_cast<rlim_t>(QFileInfo(log).size());
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  sim.bench.runUntil(100 * 1000);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  sim.bench.runUntil(140 * 1000 + 250);
  sim.bench.timers.setClockBy(-120 * 1000);
  sim.bench.runUntil(150 * 1000);
  run.eventsStatus = sim.station->statusLine->toolTip();
  sim.station->mnuClose->trigger();
  EXPECT_EQ(sim.station->linesLost(), 0);
  EXPECT_TRUE(sim.messages.isEmpty()) << sim.messages.join(' ').toStdString();
  QFile f(log);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  run.log = f.readAll();
  QFile e(run.eventsPath);
  if (beside == Beside::Nothing && e.open(QIODevice::ReadOnly))
    run.events = e.readAll();
  return run;
}

class EventsOnTheBench : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale::c());
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override { std::signal(SIGXFSZ, previous_); }
  QString folder(const char *name) {
    const QString f = QDir(dir_.path()).filePath(QString::fromLatin1(name));
    EXPECT_TRUE(QDir().mkpath(f));
    return f;
  }
  QTemporaryDir dir_;
  void (*previous_)(int) = SIG_DFL;
};

// The log's data lines: (time of day, line number from 1).
QList<QTime> dataTimes(const QByteArray &log) {
  QList<QTime> times;
  const QList<QByteArray> lines = log.split('\n');
  for (qsizetype i = 8; i < lines.size(); ++i) {
    if (lines[i].isEmpty())
      continue;
    times << QTime::fromString(QString::fromLatin1(lines[i].left(8)),
                               QStringLiteral("HH:mm:ss"));
  }
  return times;
}

TEST_F(EventsOnTheBench, SpansAndDatesOfARecordAcrossMidnight) {
  const RecordRun with = record(folder("mit"), Beside::Nothing);
  const RecordRun without = record(folder("ohne"), Beside::Folder);
  const QString linked = folder("link");
  QFile own(QDir(linked).filePath(QStringLiteral("eigen.txt")));
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write("des Bedieners\n");
  own.close();
  const RecordRun throughLink = record(linked, Beside::Link);
  // The log does not change by a byte with its events file, nor when
  // there can be none; the status line says why there is none.
  ASSERT_FALSE(with.log.isEmpty());
  EXPECT_EQ(with.log, without.log);
  EXPECT_EQ(with.log, throughLink.log);
  EXPECT_FALSE(with.eventsStatus.contains(QStringLiteral("Ereignisdatei")))
      << with.eventsStatus.toStdString();
  for (const RecordRun *r : {&without, &throughLink})
    EXPECT_TRUE(r->eventsStatus.contains(
        QStringLiteral("Ereignisdatei %1 nicht angelegt").arg(r->eventsPath)))
        << r->eventsStatus.toStdString();
  EXPECT_TRUE(throughLink.eventsStatus.contains(QStringLiteral("eigen.txt")))
      << throughLink.eventsStatus.toStdString();
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  EXPECT_EQ(own.readAll(), QByteArray("des Bedieners\n"));

  const ev::ReadEvents read = ev::readEvents(with.events);
  EXPECT_EQ(read.badLine, 0) << read.problem.toStdString();
  ASSERT_GE(read.events.size(), 4) << with.events.toStdString();
  const QList<ev::Event> &events = read.events;
  EXPECT_TRUE(with.events.startsWith(ev::headerLine().toUtf8() + "\r\n"));

  const ev::Event &begin = events.front();
  EXPECT_EQ(begin.kind, ev::RecordStart);
  EXPECT_EQ(begin.line, 1);
  EXPECT_EQ(begin.detail, QStringLiteral("nacht.csv"));
  EXPECT_EQ(begin.at.date(), Start.date());
  const ev::Event &end = events.back();
  EXPECT_EQ(end.kind, ev::RecordEnd);
  EXPECT_EQ(end.at, Start.addSecs(30));

  // Every log line gets its date: the times before the midnight mark on
  // the first day, those after it on the next, each a tick after the one
  // before.
  const QList<QTime> times = dataTimes(with.log);
  ASSERT_EQ(times.size(), 296); // 23:58:02.5 to 00:00:30 in 500 ms ticks
  const auto count = [&](const QString &kind) {
    return std::count_if(events.begin(), events.end(),
                         [&](const ev::Event &e) { return e.kind == kind; });
  };
  EXPECT_EQ(count(ev::Midnight), 1);
  ASSERT_EQ(count(ev::ClockJump), 1);
  const ev::Event &jump =
      *std::find_if(events.begin(), events.end(),
                    [](const ev::Event &e) { return e.kind == ev::ClockJump; });
  EXPECT_EQ(jump.at, Start.addSecs(20).addMSecs(500));
  EXPECT_EQ(jump.detail, QStringLiteral("von 2026-06-11T00:00:20.000+00:00"));
  EXPECT_EQ(times[jump.line - 1], QTime(23, 58, 20));
  std::optional<QDateTime> before;
  for (qsizetype i = 0; i < times.size(); ++i) {
    const std::optional<QDateTime> at =
        ev::lineDateTime(events, i + 1, times[i]);
    ASSERT_TRUE(at) << "line " << i + 1;
    EXPECT_EQ(at->offsetFromUtc(), 0); // the bench runs in UTC
    if (before) {
      const qint64 step = before->msecsTo(*at);
      if (i + 1 == jump.line)
        EXPECT_EQ(step, -120 * 1000) << "line " << i + 1;
      else
        EXPECT_TRUE(step == 0 || step == 1000) << "line " << i + 1;
    }
    before = at;
  }
  EXPECT_EQ(*before, Start.addSecs(30));

  // The pump: out from the pull to the plug (the station sees the port
  // go within its poll), the cable named.
  QList<ev::Span> pump, disk;
  for (const ev::Span &s : ev::spans(events))
    (s.source == QStringLiteral("Pumpe") ? pump : disk) << s;
  ASSERT_EQ(pump.size(), 1) << with.events.toStdString();
  EXPECT_EQ(pump[0].kind, ev::OutageStart);
  EXPECT_EQ(pump[0].reason, ev::ReasonCablePulled);
  EXPECT_LT(std::abs(pump[0].from.msecsTo(Start.addSecs(30))), 500);
  ASSERT_TRUE(pump[0].to);
  EXPECT_LT(std::abs(pump[0].to->msecsTo(Start.addSecs(55))), 500);
  // Its lines: the 50 ticks the cable was out, 23:58:30 to 23:58:54.
  EXPECT_EQ(pump[0].toLine - pump[0].fromLine, 50);
  EXPECT_EQ(times[pump[0].fromLine - 1], QTime(23, 58, 30));
  EXPECT_EQ(times[pump[0].toLine - 2], QTime(23, 58, 54));

  // The disk: full from the tick after 23:59:30 until it had room again;
  // no other instrument was out.
  ASSERT_EQ(disk.size(), 1) << with.events.toStdString();
  EXPECT_EQ(disk[0].kind, ev::DiskFullStart);
  EXPECT_EQ(disk[0].source, QStringLiteral("Messprotokoll"));
  EXPECT_EQ(disk[0].from, Start.addSecs(90).addMSecs(500));
  ASSERT_TRUE(disk[0].to);
  EXPECT_EQ(*disk[0].to, Start.addSecs(100).addMSecs(500));
}

} // namespace
