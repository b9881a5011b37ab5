// The station program on labsim's pseudo-terminals with a disk that fails
// or stalls its log's syncs (the syncfault library put in front of the C
// library): whatever the disk did, the end of the record says which lines
// are not known to be on it, and the program ends with 1; a sync that is
// only slow is waited for, and the end is a clean one. The record is
// opened as an operator does, by keys typed into its window on an X server
// of the test's own (Xvfb, no network).
#include "labsimrun.h"
#include "programenv.h"
#include "skiprule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A program run to its end within a bound, for xdotool.
bool runTool(const QString &program, const QStringList &args,
             const QString &display, int timeoutMs = 10000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(2000);
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An X server of the test's own, on a display it finds free itself, with
// no listening socket but its local one.
class XServer {
public:
  ~XServer() {
    if (server_.state() != QProcess::NotRunning) {
      server_.terminate();
      if (!server_.waitForFinished(5000)) {
        server_.kill();
        server_.waitForFinished(2000);
      }
    }
  }
  // Empty when it runs, else why not.
  QString start() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool_.isEmpty())
      return QStringLiteral("Xvfb and xdotool are needed (scripts/deps.sh)");
    // Two servers picking one display: the loser ends, and is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      server_.start(xvfb,
                    {QStringLiteral("-displayfd"), QStringLiteral("1"),
                     QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1024x768x24")});
      QByteArray number;
      QElapsedTimer t;
      t.start();
      while (!number.contains('\n') && t.elapsed() < 10000 &&
             server_.state() != QProcess::NotRunning) {
        server_.waitForReadyRead(100);
        number += server_.readAllStandardOutput();
      }
      if (number.contains('\n')) {
        display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return {};
      }
      server_.kill();
      server_.waitForFinished(2000);
    }
    return QStringLiteral("Xvfb did not start: ") +
           QString::fromLocal8Bit(server_.readAllStandardError());
  }
  QString display() const { return display_; }
  // One xdotool command chain, its words split at blanks.
  bool xdotool(const QString &chain) const {
    return runTool(xdotool_, chain.split(QLatin1Char(' ')), display_);
  }

private:
  QProcess server_;
  QString display_, xdotool_;
};

// The station on labsim with the sync fault of `mode`, in folders of its
// own; its standard error collected as it comes.
class FaultyDiskStation {
public:
  explicit FaultyDiskStation(const QString &mode, const QString &ms = {},
                             bool fromTheStart = false)
      : mode_(mode), ms_(ms), fromTheStart_(fromTheStart) {}
  ~FaultyDiskStation() {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(5000);
    }
  }

  void start() {
    ASSERT_TRUE(folders.isValid());
    const QString why = x.start();
    if (!why.isEmpty())
      CANNOT_RUN_HERE(why.toStdString());
    sim = std::make_unique<e2e::Labsim>(folders.root(), 17, QStringList());
    ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
    QProcessEnvironment env = folders.environment();
    for (auto it = sim->links().begin(); it != sim->links().end(); ++it)
      env.insert(QStringLiteral("COM%1").arg(it.key()), it.value());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("labsuite.record.info=true"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SYNCFAULT_LIBRARY));
    env.insert(QStringLiteral("SYNCFAULT_MODE"), mode_);
    if (!ms_.isEmpty())
      env.insert(QStringLiteral("SYNCFAULT_MS"), ms_);
    if (!fromTheStart_)
      env.insert(QStringLiteral("SYNCFAULT_TRIGGER"), trigger());
    env.insert(QStringLiteral("SYNCFAULT_RECORD"), syncRecord());
    folders.prepare(program, env);
    program.start(QStringLiteral(KALVOSTATION_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    // "Datei" -> "Öffnen…", the sample id, "OK", as the operator types
    // it, each window given the keyboard first (there is no window
    // manager to do it).
    ASSERT_TRUE(x.xdotool(QStringLiteral(
        "search --sync --onlyvisible --name Isobuten windowfocus --sync "
        "key alt+d sleep 0.5 key Return")))
        << describe();
    ASSERT_TRUE(x.xdotool(QStringLiteral(
        "search --sync --onlyvisible --name ^Messprotokoll$ windowfocus "
        "--sync sleep 0.3 key Tab type probe")))
        << describe();
    ASSERT_TRUE(x.xdotool(
        QStringLiteral("sleep 0.3 key shift+Tab sleep 0.1 key shift+Tab "
                       "sleep 0.1 key space")))
        << describe();
    ASSERT_TRUE(waitForLog(QStringLiteral("probe.csv angelegt"), 10000))
        << describe();
  }
  // While it runs, until its standard error holds `text`.
  bool waitForLog(const QString &text, int ms) {
    QElapsedTimer t;
    t.start();
    while (!err().contains(text) && t.elapsed() < ms &&
           program.state() == QProcess::Running) {
      program.waitForReadyRead(100);
      err_ += program.readAllStandardError();
    }
    return err().contains(text);
  }
  // Lets it run for `ms`, collecting what it says.
  void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && program.state() == QProcess::Running) {
      program.waitForReadyRead(static_cast<int>(
          std::max<qint64>(1, std::min<qint64>(100, ms - t.elapsed()))));
      err_ += program.readAllStandardError();
    }
  }
  // SIGTERM, and its exit code once it ended (-1 when it did not).
  int endBySignal() {
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(15000))
      return -1;
    err_ += program.readAllStandardError();
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode()
                                                        : -1;
  }
  void fault(bool on) {
    if (on) {
      QFile f(trigger());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    } else {
      ASSERT_TRUE(QFile::remove(trigger()));
    }
  }
  QString err() const { return QString::fromUtf8(err_); }
  QByteArray logBytes() const {
    QFile f(folders.work() + QStringLiteral("/probe.csv"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The syncs of the log as the disk saw them: "ok SIZE" / "eio SIZE".
  QStringList syncs() const {
    QFile f(syncRecord());
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  std::string describe() const { return err().toStdString(); }

  testsupport::ProgramFolders folders;
  XServer x;
  std::unique_ptr<e2e::Labsim> sim;
  QProcess program;

private:
  QString trigger() const { return folders.root() + QStringLiteral("/fault"); }
  QString syncRecord() const {
    return folders.root() + QStringLiteral("/syncs");
  }
  QString mode_, ms_;
  bool fromTheStart_;
  QByteArray err_;
};

// The size of the last sync that went well, or 0.
qint64 lastGoodSync(const QStringList &syncs) {
  for (auto it = syncs.crbegin(); it != syncs.crend(); ++it)
    if (it->startsWith(QStringLiteral("ok ")))
      return it->mid(3).toLongLong();
  return 0;
}

const QRegularExpression
    NotSafeAtTheClose(QStringLiteral("probe\\.csv geschlossen, (\\d+) Zeilen; "
                                     "(\\d+) Zeilen nicht gesichert: "
                                     "(.*)$"),
                      QRegularExpression::MultilineOption);

// The disk fails every sync from shortly before the end on: the close
// tells how many lines no sync brought to the disk, at least those past
// the last good sync, and the program ends with 1.
TEST(StationDisk, SyncsFailingBeforeTheEndEndWithTheCountNotSafe) {
  FaultyDiskStation run(QStringLiteral("eio"));
  run.start();
  if (HasFatalFailure() || IsSkipped())
    return;
  run.runFor(2000);
  run.fault(true);
  ASSERT_TRUE(run.waitForLog(QStringLiteral("Schreiben fehlgeschlagen"), 5000))
      << run.describe();
  run.runFor(1000);
  EXPECT_EQ(run.endBySignal(), 1) << run.describe();
  const QRegularExpressionMatch m = NotSafeAtTheClose.match(run.err());
  ASSERT_TRUE(m.hasMatch()) << run.describe();
  EXPECT_TRUE(m.captured(3).startsWith(
      QStringLiteral("Sichern auf die Platte fehlgeschlagen: ")))
      << run.describe();
  const QByteArray bytes = run.logBytes();
  EXPECT_EQ(m.captured(1).toLongLong(), bytes.count("\r\n"));
  const qint64 safe = lastGoodSync(run.syncs());
  EXPECT_GT(safe, 0) << run.syncs().join(' ').toStdString();
  EXPECT_GE(m.captured(2).toLongLong(), bytes.mid(safe).count("\r\n"))
      << "last good sync at byte " << safe;
  EXPECT_GE(m.captured(2).toLongLong(), 2);
  EXPECT_FALSE(run.err().contains(QStringLiteral("wird wieder geschrieben")))
      << run.describe();
}

// Syncs fail for two seconds in the middle of a record: once they go well
// again the station says so, with the lines before that may not be on the
// disk; those stay counted at the close, and the program ends with 1.
TEST(StationDisk, SyncsFailingForAWhileLeaveTheirLinesNotSafe) {
  FaultyDiskStation run(QStringLiteral("eio"));
  run.start();
  if (HasFatalFailure() || IsSkipped())
    return;
  run.runFor(1500);
  run.fault(true);
  ASSERT_TRUE(run.waitForLog(QStringLiteral("Schreiben fehlgeschlagen"), 5000))
      << run.describe();
  run.runFor(2000);
  run.fault(false);
  ASSERT_TRUE(run.waitForLog(QStringLiteral("wird wieder geschrieben"), 5000))
      << run.describe();
  const QRegularExpression again(QStringLiteral(
      "probe\\.csv wird wieder geschrieben, \\d+ Zeilen; (\\d+) Zeilen davor "
      "nicht gesichert, vielleicht nicht auf der Platte"));
  const QRegularExpressionMatch a = again.match(run.err());
  ASSERT_TRUE(a.hasMatch()) << run.describe();
  run.runFor(1500);
  EXPECT_EQ(run.endBySignal(), 1) << run.describe();
  const QRegularExpressionMatch m = NotSafeAtTheClose.match(run.err());
  ASSERT_TRUE(m.hasMatch()) << run.describe();
  EXPECT_EQ(m.captured(2), a.captured(1)) << run.describe();
  // The ticks of the two seconds (late ones on a busy machine), and not
  // the lines since.
  EXPECT_GE(m.captured(2).toLongLong(), 2);
  EXPECT_LT(m.captured(2).toLongLong(), m.captured(1).toLongLong());
  const QStringList syncs = run.syncs();
  EXPECT_TRUE(syncs.filter(QStringLiteral("eio ")).size() >= 2 &&
              syncs.last().startsWith(QStringLiteral("ok ")))
      << syncs.join(' ').toStdString();
}

// Not one sync of the record finishes: the close gives up after its bound
// and says so, and the program ends with 1 instead of a clean end.
TEST(StationDisk, ASyncThatHangsFromTheStartEndsWithNotOneFinished) {
  FaultyDiskStation run(QStringLiteral("hang"), QStringLiteral("60000"), true);
  run.start();
  if (HasFatalFailure() || IsSkipped())
    return;
  run.runFor(1500);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(run.endBySignal(), 1) << run.describe();
  EXPECT_GE(t.elapsed(), 3000); // the close's bound
  EXPECT_LT(t.elapsed(), 10000);
  const QRegularExpressionMatch m = NotSafeAtTheClose.match(run.err());
  ASSERT_TRUE(m.hasMatch()) << run.describe();
  EXPECT_EQ(m.captured(2), m.captured(1)) << run.describe();
  EXPECT_EQ(m.captured(3),
            QStringLiteral("kein Sichern auf die Platte fertig geworden, das "
                           "letzte nach 3000 ms nicht"));
  EXPECT_TRUE(run.syncs().isEmpty()) << run.syncs().join(' ').toStdString();
}

// A slow disk: each sync takes most of a second. The close waits for the
// last one, which covers the whole file, and the end is a clean one.
TEST(StationDisk, TheCloseWaitsForASlowSyncOfTheWholeFile) {
  FaultyDiskStation run(QStringLiteral("slow"), QStringLiteral("800"), true);
  run.start();
  if (HasFatalFailure() || IsSkipped())
    return;
  run.runFor(2000);
  EXPECT_EQ(run.endBySignal(), 0) << run.describe();
  const QRegularExpression clean(
      QStringLiteral("probe\\.csv geschlossen, (\\d+) Zeilen$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = clean.match(run.err());
  ASSERT_TRUE(m.hasMatch()) << run.describe();
  const QByteArray bytes = run.logBytes();
  EXPECT_EQ(m.captured(1).toLongLong(), bytes.count("\r\n"));
  EXPECT_EQ(lastGoodSync(run.syncs()), bytes.size())
      << run.syncs().join(' ').toStdString();
  EXPECT_FALSE(run.err().contains(QStringLiteral("nicht gesichert")))
      << run.describe();
}

} // namespace
