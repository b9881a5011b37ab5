// The log tick on the bench, as the station's own log shows it: the
// stepped timers fire each tick at its moment, in the order of time, and
// after the window's thread was held, a tick that fell due fires once,
// late, and the ticks go on from there, as the programs' Qt timers do.

#include "simstation.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

namespace {

TEST(StationOnTheBench, LogTicksAtTheirMomentsAndOnceLateAfterAHold) {
  QLocale::setDefault(QLocale::c());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDateTime start(QDate(2026, 6, 10), QTime(7, 30));
  SimStation sim(29, start);
  sim.bench.runUntil(1500);
  // The moments the station's tick sees, to the millisecond; its log
  // holds them to the second.
  QList<qint64> seen;
  QObject::connect(&sim.station->TimerSaveMess, &lab::Timer::timeout,
                   [&] { seen << start.msecsTo(sim.bench.clock.now()); });
  sim.startRecord(dir.path(), QStringLiteral("takt"));
  sim.bench.runUntil(5200);
  sim.bench.hold(1200); // the ticks of 5.5 s and 6 s fall due meanwhile
  sim.bench.runUntil(10000);
  sim.station->mnuClose->trigger();
  QFile f(QDir(dir.path()).filePath(QStringLiteral("takt.csv")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  QStringList times;
  for (qsizetype i = 8; i < lines.size(); ++i)
    if (!lines[i].isEmpty())
      times << QString::fromLatin1(lines[i].left(lines[i].indexOf(';')));
  const QList<qint64> want = {2000, 2500, 3000, 3500, 4000, 4500, 5000, //
                              6400, // once, late
                              6900, 7400, 7900, 8400, 8900, 9400, 9900};
  EXPECT_EQ(seen, want);
  QStringList wantTimes;
  for (const qint64 ms : want)
    wantTimes << start.addMSecs(ms).time().toString(QStringLiteral("HH:mm:ss"));
  EXPECT_EQ(times, wantTimes);
}

} // namespace
