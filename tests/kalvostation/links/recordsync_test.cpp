// The end of a record tells the truth about the disk: lines a failed sync
// covered, or that no sync brought to the disk before the close, are
// counted as not safe and named in the program log, the status line and
// the close's message box, also after a later sync went well.
#include "logcapture.h"
#include "scriptedsync.h"
#include "stationfixture.h"

#include "kalvostation/Protokoll.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using testsupport::ScriptedSync;

// The warnings of the program log's record category while it lives.
struct RecordWarnings : testsupport::LogCapture {
  RecordWarnings() : LogCapture(QStringLiteral("labsuite.record")) {}
};

using testsupport::processUntil;

QString eio() { return QString::fromLocal8Bit(std::strerror(EIO)); }

class RecordSyncTest : public StationTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    StationTest::SetUp();
    station->MessLogSync.setSyncFunction(ScriptedSync::of(script));
  }
  void TearDown() override {
    script->open(0); // a held sync ends
    StationTest::TearDown();
    QDir::setCurrent(previousDir);
  }
  void openAndConfirm(const QString &sampleId) {
    station->mnuOpen->trigger();
    ASSERT_TRUE(station->Protokoll_);
    station->Protokoll_->TextSampleId->setText(sampleId);
    station->Protokoll_->Command1->click();
    ASSERT_TRUE(station->MessLog.isOpen());
    path = QDir(dir.path()).absoluteFilePath(sampleId + QStringLiteral(".csv"));
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(500);
      station->TimerSaveMess_Timer();
    }
  }
  qsizetype fileLines() const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count("\r\n") : -1;
  }
  QString warning() const {
    return station->statusLine->partText(statusline::Slot::Warning);
  }

  QTemporaryDir dir;
  QString previousDir;
  QString path;
  std::shared_ptr<ScriptedSync> script = std::make_shared<ScriptedSync>();
};

const QString SafeTail =
    QStringLiteral("Sie stehen in der Datei, sind aber vielleicht nicht auf "
                   "der Platte: nach einem Stromausfall oder Absturz des "
                   "Rechners können sie fehlen.\nDie Datei ist geschlossen.");

// A sync that fails once, while ticks wrote lines: those lines and the
// head are not safe for good, though the next sync goes well and the
// station says the log is written again. The lines after it are safe.
TEST_F(RecordSyncTest, ASyncThatFailedOnceLeavesItsLinesNotSafe) {
  RecordWarnings log;
  script->hold();
  openAndConfirm(QStringLiteral("einmal"));
  ASSERT_TRUE(script->waitForCalls(1)); // the head's, held
  ticks(3);                             // written while it runs
  script->end(EIO);
  ASSERT_TRUE(processUntil([&] {
    return log.count(
        QStringLiteral("Schreiben fehlgeschlagen (%1)").arg(eio()));
  })) << log.all();
  const QString notSafe =
      QStringLiteral("Messprotokoll %1: 11 Zeilen nicht gesichert (Sichern "
                     "auf die Platte fehlgeschlagen: %2)")
          .arg(path, eio());
  EXPECT_EQ(warning(), notSafe);
  EXPECT_TRUE(station->statusLine->part(statusline::Slot::Warning).warning);
  script->open(0);
  ASSERT_TRUE(processUntil([&] {
    return log.count(QStringLiteral("wird wieder geschrieben")) == 1;
  })) << log.all();
  EXPECT_EQ(log.lines.last(),
            QStringLiteral("Messprotokoll %1 wird wieder geschrieben, 11 "
                           "Zeilen; 11 Zeilen davor nicht gesichert, "
                           "vielleicht nicht auf der Platte")
                .arg(path));
  EXPECT_TRUE(station->statusBar()->currentMessage().endsWith(QStringLiteral(
      "wird wieder geschrieben; 11 Zeilen davor nicht gesichert, vielleicht "
      "nicht auf der Platte")))
      << station->statusBar()->currentMessage().toStdString();
  ticks(2);
  // The good syncs that followed leave the count and the warning as they
  // were, until the close.
  ASSERT_TRUE(station->MessLogSync.waitIdle(5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(warning(), notSafe);

  station->mnuClose->trigger();
  EXPECT_EQ(fileLines(), 13);
  EXPECT_EQ(station->linesLost(), 0);
  EXPECT_EQ(station->linesNotSafe(), 11);
  EXPECT_EQ(log.lines.last(),
            QStringLiteral("Messprotokoll %1 geschlossen, 13 Zeilen; 11 "
                           "Zeilen nicht gesichert: Sichern auf die Platte "
                           "fehlgeschlagen: %2")
                .arg(path, eio()));
  EXPECT_EQ(warning(), notSafe);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0],
            QStringLiteral("Im Messprotokoll \"%1\" sind 11 Zeilen nicht "
                           "gesichert: Sichern auf die Platte fehlgeschlagen: "
                           "%2.\n")
                    .arg(path, eio()) +
                SafeTail);
}

// Whichever way the record ends, a sync that failed or had not finished
// is never followed by a clean close: the count, the reason, the message
// box (except for an end by a signal, which has nobody to show it to).
TEST_F(RecordSyncTest, TheCloseCountsWhatNoSyncBroughtToTheDisk) {
  enum class End { Close, Ende, Signal };
  const struct {
    const char *name;
    int error;      // the syncs' errno; 0: they hang from the first on
    bool goodFirst; // the head's sync goes well, then they fail or hang
    End end;
    qint64 notSafe;
    QString reason;
  } cases[] = {
      {"fails, Schließen", EIO, false, End::Close, 10,
       QStringLiteral("Sichern auf die Platte fehlgeschlagen: %1").arg(eio())},
      {"fails after a good one, Ende", EIO, true, End::Ende, 2,
       QStringLiteral("Sichern auf die Platte fehlgeschlagen: %1").arg(eio())},
      {"hangs from the first on, Ende", 0, false, End::Ende, 10,
       QStringLiteral("kein Sichern auf die Platte fertig geworden, das "
                      "letzte nach 200 ms nicht")},
      {"hangs after a good one, signal", 0, true, End::Signal, 2,
       QStringLiteral("Sichern auf die Platte nach 200 ms nicht fertig")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    script->open(0);
    station.reset();
    messages.clear();
    script = std::make_shared<ScriptedSync>();
    station = std::make_unique<Kalvora>(ports, clock);
    station->showMessage = [this](const QString &, const QString &text) {
      messages << text;
    };
    station->MessLogSync.setSyncFunction(ScriptedSync::of(script));
    station->CloseSyncMs = 200;
    RecordWarnings log;
    if (!c.goodFirst)
      c.error ? script->open(c.error) : script->hold();
    openAndConfirm(QStringLiteral("ende"));
    if (c.goodFirst) {
      ASSERT_TRUE(station->MessLogSync.waitIdle(5000));
      c.error ? script->open(c.error) : script->hold();
    }
    ticks(2);
    QElapsedTimer t;
    t.start();
    if (c.end == End::Close)
      station->mnuClose->trigger();
    else if (c.end == End::Ende)
      station->mnuEnd->trigger();
    else
      station->endBySignal();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(station->MessLog.isOpen());
    EXPECT_EQ(fileLines(), 10);
    EXPECT_EQ(station->linesLost(), 0);
    EXPECT_EQ(station->linesNotSafe(), c.notSafe);
    EXPECT_EQ(log.count(QStringLiteral("Messprotokoll %1 geschlossen, 10 "
                                       "Zeilen; %2 Zeilen nicht gesichert: %3")
                            .arg(path)
                            .arg(c.notSafe)
                            .arg(c.reason)),
              1)
        << log.all();
    EXPECT_EQ(warning(),
              QStringLiteral("Messprotokoll %1: %2 Zeilen nicht gesichert (%3)")
                  .arg(path)
                  .arg(c.notSafe)
                  .arg(c.reason));
    if (c.end == End::Signal) {
      EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
    } else {
      ASSERT_EQ(messages.size(), 1);
      EXPECT_EQ(messages[0],
                QStringLiteral("Im Messprotokoll \"%1\" sind %2 Zeilen nicht "
                               "gesichert: %3.\n")
                        .arg(path)
                        .arg(c.notSafe)
                        .arg(c.reason) +
                    SafeTail);
    }
  }
}

// What the status line showed each time it was painted, and the cursor
// over the program then (-1: its own).
class PaintWatch : public QObject {
public:
  explicit PaintWatch(QLabel *line) : line_(line) {
    line->installEventFilter(this);
  }
  struct Seen {
    QString text;
    int cursor;
  };
  QList<Seen> seen;

protected:
  bool eventFilter(QObject *o, QEvent *e) override {
    if (o == line_ && e->type() == QEvent::Paint) {
      const QCursor *c = QApplication::overrideCursor();
      seen.append({line_->text(), c ? int(c->shape()) : -1});
    }
    return false;
  }

private:
  QLabel *line_;
};

// The close waits for the last sync; a wait long enough to be seen is
// told on the status line with a busy cursor, both gone with the close. A
// quick sync shows nothing new.
TEST_F(RecordSyncTest, ALongLastSyncIsToldWhileTheCloseWaits) {
  const struct {
    const char *name;
    int releaseAfterMs; // the held sync ends then; -1: it never does
    bool told;
    qint64 notSafe;
  } cases[] = {
      {"quick", 0, false, 0},
      {"held for 700 ms", 700, true, 0},
      {"held past the wait", -1, true, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    script->open(0);
    station.reset();
    script = std::make_shared<ScriptedSync>();
    station = std::make_unique<Kalvora>(ports, clock);
    station->showMessage = [](const QString &, const QString &) {};
    station->MessLogSync.setSyncFunction(ScriptedSync::of(script));
    station->CloseSyncMs = 1500;
    station->show();
    if (c.releaseAfterMs != 0)
      script->hold();
    openAndConfirm(QStringLiteral("warten"));
    ticks(2);
    QCoreApplication::processEvents();
    PaintWatch watch(station->statusLine);
    std::thread release;
    if (c.releaseAfterMs > 0)
      release = std::thread([s = script, ms = c.releaseAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        s->open(0);
      });
    QElapsedTimer t;
    t.start();
    station->mnuClose->trigger();
    const qint64 took = t.elapsed();
    if (release.joinable())
      release.join();
    QCoreApplication::processEvents();

    // Named as the station opened it, in its working folder.
    const QString told = QStringLiteral(
        "Messprotokoll \"warten.csv\" wird auf die Platte gesichert \u2026");
    const auto shown = std::find_if(
        watch.seen.begin(), watch.seen.end(),
        [&](const PaintWatch::Seen &s) { return s.text.contains(told); });
    QStringList painted;
    for (const auto &s : watch.seen)
      painted << QStringLiteral("%1 (%2)").arg(s.text).arg(s.cursor);
    EXPECT_EQ(shown != watch.seen.end(), c.told)
        << painted.join('\n').toStdString();
    if (shown != watch.seen.end()) {
      EXPECT_EQ(shown->cursor, int(Qt::WaitCursor));
    } else {
      for (const auto &s : watch.seen)
        EXPECT_EQ(s.cursor, -1) << s.text.toStdString();
    }
    if (c.releaseAfterMs > 0) {
      EXPECT_GE(took, c.releaseAfterMs - 50);
    }
    EXPECT_LT(took, 3000);
    // Gone with the close.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(station->statusBar()->currentMessage().isEmpty())
        << station->statusBar()->currentMessage().toStdString();
    EXPECT_FALSE(station->statusLine->text().contains(told));
    EXPECT_EQ(station->linesNotSafe(), c.notSafe);
    EXPECT_FALSE(station->MessLog.isOpen());
  }
}

} // namespace
