// A log read from its file and followed by its name: what is no regular
// file is refused at once with the reason, growth is read as it comes, an
// emptied file is read again, and a file put in its place by rename (as
// editors and sync tools save) is read from its start.
#include "stationlog.h"

#include "logview/logfile.h"
#include "tests/support/hostilefiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

using logview::LogFile;
using logview::LogReader;

namespace {

void put(const QString &path, const QByteArray &bytes, bool append = false) {
  QFile f(path);
  ASSERT_TRUE(f.open(append ? QIODevice::Append : QIODevice::WriteOnly));
  f.write(bytes);
}

// As an editor saves: a new file beside the old, renamed over it.
void replace(const QString &path, const QByteArray &bytes) {
  const QString fresh = path + QStringLiteral(".new");
  put(fresh, bytes);
  ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(),
                        QFile::encodeName(path).constData()),
            0);
}

} // namespace

TEST(LogFile, RefusesWhatIsNoReadableFileAtOnce) {
  QTemporaryDir dir;
  for (const auto &h :
       testsupport::hostileNames(dir, QStringLiteral("a.csv"))) {
    QElapsedTimer t;
    t.start();
    LogFile f;
    EXPECT_FALSE(f.open(h.path)) << h.what;
    EXPECT_LT(t.elapsed(), 1000) << h.what;
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(f.error().contains(h.path)) << h.what;
    EXPECT_TRUE(f.error().contains(h.reasonPart))
        << h.what << ": " << f.error().toStdString();
    LogReader r;
    EXPECT_TRUE(f.follow(r).failed);
  }
  // Larger than any log: refused without reading it.
  const QString huge = dir.filePath(QStringLiteral("huge.csv"));
  put(huge, testlog::headBytes());
  ASSERT_TRUE(QFile::resize(huge, logview::MaxLogBytes + 1));
  LogFile f;
  ASSERT_TRUE(f.open(huge));
  LogReader r;
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(f.follow(r).failed);
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_TRUE(f.error().contains(QStringLiteral("ist größer als 256 MB")))
      << f.error().toStdString();

  // No right to read it (root may, and then reads it).
  const QString locked = dir.filePath(QStringLiteral("locked.csv"));
  put(locked, testlog::headBytes());
  ::chmod(QFile::encodeName(locked).constData(), 0);
  LogFile l;
  if (::geteuid() == 0) {
    EXPECT_TRUE(l.open(locked));
  } else {
    EXPECT_FALSE(l.open(locked));
    EXPECT_TRUE(l.error().contains(QStringLiteral("ist nicht lesbar")))
        << l.error().toStdString();
  }
}

TEST(LogFile, FollowsGrowthEmptyingAndReplacementByRename) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Probe.csv"));
  const auto run = testlog::run(20);
  put(path, testlog::logBytes({run.begin(), run.begin() + 5}, QLocale::c()));
  LogFile f;
  ASSERT_TRUE(f.open(path));
  LogReader r;
  LogFile::Step s = f.follow(r);
  EXPECT_FALSE(s.restarted);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(r.data().size(), 5u);
  s = f.follow(r); // nothing new
  EXPECT_EQ(s.bytesRead, 0);
  EXPECT_FALSE(s.restarted);

  put(path, testlog::lineBytes(run[5], QLocale::c()), true);
  s = f.follow(r);
  EXPECT_FALSE(s.restarted);
  EXPECT_EQ(r.data().size(), 6u);

  // Replaced by rename: the new file from its start; the old one, still
  // written by someone, is no longer read.
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::Append));
  replace(path, testlog::logBytes({run.begin() + 10, run.begin() + 12},
                                  QLocale::c()));
  old.write(testlog::lineBytes(run[6], QLocale::c()));
  old.flush();
  s = f.follow(r);
  EXPECT_TRUE(s.restarted);
  EXPECT_FALSE(s.failed);
  ASSERT_EQ(r.data().size(), 2u);
  EXPECT_EQ(r.data().time[0], 9 * 3600 + 5);
  put(path, testlog::lineBytes(run[12], QLocale::c()), true);
  s = f.follow(r);
  EXPECT_FALSE(s.restarted);
  EXPECT_EQ(r.data().size(), 3u);

  // The name gone for a moment (moved away before the new one comes): the
  // file in hand stays, nothing fails.
  const QString away = dir.filePath(QStringLiteral("weg.csv"));
  ASSERT_TRUE(QFile::rename(path, away));
  s = f.follow(r);
  EXPECT_FALSE(s.failed);
  EXPECT_FALSE(s.restarted);
  EXPECT_EQ(r.data().size(), 3u);
  put(path, testlog::logBytes({run[15]}, QLocale::c()));
  s = f.follow(r);
  EXPECT_TRUE(s.restarted);
  EXPECT_EQ(r.data().size(), 1u);

  // Emptied and written anew (a new record of the same sample id).
  put(path, testlog::headBytes());
  s = f.follow(r);
  EXPECT_TRUE(s.restarted);
  EXPECT_EQ(r.data().size(), 0u);
  EXPECT_TRUE(r.headComplete());

  // A FIFO renamed over it: refused at once, with the reason.
  const QString fifo = dir.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_EQ(std::rename(QFile::encodeName(fifo).constData(),
                        QFile::encodeName(path).constData()),
            0);
  QElapsedTimer t;
  t.start();
  s = f.follow(r);
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_TRUE(s.failed);
  EXPECT_TRUE(f.error().contains(QStringLiteral("ist ein FIFO")))
      << f.error().toStdString();
  EXPECT_FALSE(f.isOpen());
}
