// The end of a record on the bench: what the close must still write, held
// against the log the same run writes on a disk that never fills.

#include "linecompare.h"
#include "simstation.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

namespace {

constexpr qint64 Minute = 60 * 1000;

// The log of a record of `minutes` with the models' seed 23, ended by
// "Ende". With `fullDisk` the file can grow no further than its head from
// the first tick on, and gets room again just before "Ende", with no tick
// in between: every line of the record waits until the close writes it.
QByteArray record(const QString &folder, int minutes, bool fullDisk) {
  SimStation sim(23, QDateTime(QDate(2026, 6, 10), QTime(7, 30)));
  sim.bench.runUntil(1500);
  sim.startRecord(folder, QStringLiteral("voll"));
  sim.station->Command2->click(); // the ramp moves the pump and the mass
  const QString path = QDir(folder).filePath(QStringLiteral("voll.csv"));
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  if (fullDisk) {
    rlimit l = saved;
    l.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size());
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
  }
  sim.bench.runFor(minutes * Minute);
  if (fullDisk) {
    EXPECT_EQ(sim.station->MessLogPending.size(), minutes * 120);
    ::setrlimit(RLIMIT_FSIZE, &saved);
  }
  sim.station->mnuEnd->trigger();
  EXPECT_EQ(sim.station->linesLost(), 0);
  EXPECT_EQ(sim.station->linesNotSafe(), 0);
  EXPECT_TRUE(sim.messages.isEmpty()) << sim.messages.join(' ').toStdString();
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// More lines wait than the ticks write at a time: the close writes every
// one of them, in order, each with the values of its own tick, so the
// file is the one a disk with room all along gets, byte for byte.
TEST(StationOnTheBench, TheCloseWritesEveryLineThatWaitedAsItsTickMadeIt) {
  QLocale::setDefault(QLocale::c());
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("room")));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("full")));
  // 69 minutes: 8280 ticks, more than the 8192 lines a tick catches up.
  const QByteArray withRoom =
      record(dir.filePath(QStringLiteral("room")), 69, false);
  const QByteArray waited =
      record(dir.filePath(QStringLiteral("full")), 69, true);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(withRoom.count("\r\n"), 8 + 69 * 120);
  EXPECT_PRED_FORMAT2(testsupport::sameLines, waited, withRoom);
}

} // namespace
