// The measurement record and its log file.
#include "kalvostation/Kalvora.h"

#include "common/logging.h"
#include "common/startup.h"
#include "common/termination.h"
#include "common/textforms.h"
#include "common/writetarget.h"
#include "kalvostation/Protokoll.h"
#include "kalvostation/recordevents.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace {

// GTK's native file dialog needs glib's event loop; where the program runs
// on Qt's own dispatcher, the dialog is Qt's.
QFileDialog::Options folderDialogOptions() {
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  const QAbstractEventDispatcher *d = QCoreApplication::eventDispatcher();
  if (!d || !d->inherits("QEventDispatcherGlib"))
    options |= QFileDialog::DontUseNativeDialog;
  return options;
}

// Lines that could not be written wait, in order, and go first once
// writing works again; at most a day of ticks, so a disk that stays full
// cannot eat the memory. What comes beyond that is dropped and counted.
constexpr qsizetype MaxWaitingLines = 8 + 2 * 24 * 3600;
// Lines written in one piece, and at most per tick, so that a long backlog
// is caught up in steps without holding up the window.
constexpr qsizetype BatchLines = 512;
constexpr qsizetype MaxLinesPerTick = 16 * BatchLines;

// Lines into the file, in order, on this thread; the disk sync they ask
// for runs on the sync's own. The sync counts them by the file's lines,
// so that one that fails knows which lines it may have taken with it.
bool writeLines(Kalvora &w, const QString *lines, qsizetype count) {
  w.MessLogSync.writing(w.MessLogLines + count);
  if (!w.MessLog.writeLines(lines, count)) {
    w.MessLogSync.writing(w.MessLogLines);
    return false;
  }
  w.MessLogSync.request(w.MessLogLines + count);
  return true;
}

QString systemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Lines in the file that a failed sync may have kept off the disk, or
// that no sync brought there before the close.
QString notSafeText(qint64 lines) {
  return QStringLiteral("%1 Zeilen nicht gesichert").arg(lines);
}

// Writes waiting lines from the front; false when writing failed and
// lines still wait. A batch that does not fit is tried in smaller pieces,
// so a nearly full disk still takes what it has room for.
bool writePending(Kalvora &w) {
  if (w.MessLogPending.isEmpty())
    return true;
  // The oldest line alone first: while the disk stays full, that one
  // attempt is all a tick costs.
  if (!writeLines(w, w.MessLogPending.constData(), 1))
    return false;
  w.MessLogPending.removeFirst();
  ++w.MessLogLines;
  qsizetype batch = BatchLines;
  qsizetype done = 1;
  while (!w.MessLogPending.isEmpty() && done < MaxLinesPerTick) {
    const qsizetype n = std::min(batch, w.MessLogPending.size());
    if (writeLines(w, w.MessLogPending.constData(), n)) {
      w.MessLogPending.remove(0, n);
      w.MessLogLines += n;
      done += n;
      continue;
    }
    if (n == 1)
      return false;
    batch = n / 2;
  }
  return true;
}

// Every waiting line, as many as there are. While none of them can be
// written (the disk still full), tried again every RetryStepMs until
// nothing has gone in for retryMs. An end by a signal is held off while
// this goes on. True when all of them are in the file.
constexpr int RetryStepMs = 100;

bool writeAllPending(Kalvora &w, int retryMs) {
  QElapsedTimer sinceProgress;
  sinceProgress.start();
  bool told = false;
  while (!w.MessLogPending.isEmpty()) {
    lab::extendTerminationGrace(retryMs + 1000);
    const qsizetype before = w.MessLogPending.size();
    const bool ok = writePending(w);
    if (w.MessLogPending.size() < before)
      sinceProgress.restart();
    if (ok)
      continue;
    if (sinceProgress.elapsed() >= retryMs)
      return false;
    if (!told) {
      // The window stands still while the last tries go on; it says why.
      told = true;
      w.statusBar()->showMessage(
          QStringLiteral("Messprotokoll \"%1\": Schreiben fehlgeschlagen "
                         "(%2), %3 Zeilen warten, letzte Versuche")
              .arg(w.MessLog.path(), w.MessLog.errorString())
              .arg(w.MessLogPending.size()));
      w.statusBar()->repaint();
    }
    QThread::msleep(RetryStepMs);
  }
  return true;
}

// How often the program log hears of a disk that stays full.
constexpr qint64 FailLogEveryMs = 60 * 1000;

// The status line tells while lines wait, how many, and says so once when
// all of them are in the file again. The program log hears of a failing
// write once when it starts, once a minute while it goes on, and once
// when the lines are written again. A sync to the disk that failed counts
// as a failing write until one goes well again.
void noteWrite(Kalvora &w, bool written, const lab::Clock &clock) {
  const bool ok = written && w.MessLogSyncError.isEmpty();
  const QString error = written ? w.MessLogSyncError : w.MessLog.errorString();
  const qsizetype waiting = w.MessLogPending.size();
  QString dropped;
  if (w.MessLogDropped > 0)
    dropped = QStringLiteral(", %1 verworfen").arg(w.MessLogDropped);
  if (!ok) {
    const QDateTime now = clock.now();
    if (!w.MessLogFailing) {
      w.MessLogFailing = true;
      w.Events->diskFull(error);
      w.MessLogFailLogged = now;
      qCWarning(lcRecord).noquote()
          << QStringLiteral("Messprotokoll %1: Schreiben fehlgeschlagen (%2), "
                            "%3 Zeilen warten")
                 .arg(w.MessLogFullPath, error)
                 .arg(waiting);
    } else {
      // A clock set back counts as a minute gone, so the log does not
      // fall silent until it catches up.
      const qint64 since = w.MessLogFailLogged.msecsTo(now);
      if (since >= FailLogEveryMs || since < 0) {
        w.MessLogFailLogged = now;
        qCWarning(lcRecord).noquote()
            << QStringLiteral("Messprotokoll %1: Schreiben weiter "
                              "fehlgeschlagen (%2), %3 Zeilen warten%4")
                   .arg(w.MessLogFullPath, error)
                   .arg(waiting)
                   .arg(dropped);
      }
    }
    w.statusBar()->showMessage(
        QStringLiteral("Messprotokoll \"%1\": Schreiben fehlgeschlagen (%2), "
                       "%3 Zeilen warten%4, wird weiter versucht")
            .arg(w.MessLog.path(), error)
            .arg(waiting)
            .arg(dropped));
  } else if (waiting > 0) {
    w.statusBar()->showMessage(
        QStringLiteral("Messprotokoll \"%1\" wird nachgeschrieben, %2 Zeilen "
                       "warten%3")
            .arg(w.MessLog.path())
            .arg(waiting)
            .arg(dropped));
  } else if (w.MessLogFailing) {
    w.MessLogFailing = false;
    w.retryLogDescription();
    w.Events->diskWritten(w.MessLogDropped);
    // A sync that failed may have left lines before this off the disk for
    // good: Linux can drop the pages of a failed range, and a later sync
    // goes well without them.
    QString notSafe;
    if (w.MessLogNotSafe > 0)
      notSafe = QStringLiteral("; %1 Zeilen davor nicht gesichert, "
                               "vielleicht nicht auf der Platte")
                    .arg(w.MessLogNotSafe);
    qCWarning(lcRecord).noquote()
        << QStringLiteral("Messprotokoll %1 wird wieder geschrieben, %2 "
                          "Zeilen%3%4")
               .arg(w.MessLogFullPath)
               .arg(w.MessLogLines)
               .arg(dropped, notSafe);
    w.statusBar()->showMessage(
        QStringLiteral("Messprotokoll \"%1\" wird wieder geschrieben%2%3")
            .arg(w.MessLog.path(), dropped, notSafe),
        10000);
  }
}

// Why a folder cannot take the logs; empty when it can.
QString folderProblem(const QString &folder) {
  const QFileInfo info(folder);
  if (!info.exists())
    return QStringLiteral("Der Ordner existiert nicht.");
  if (!info.isDir())
    return QStringLiteral("Das ist kein Ordner.");
  // Creating a file takes the right to write and to enter the folder.
  if (!info.isWritable() || !info.isExecutable())
    return QStringLiteral("Dieser Benutzer darf dort keine Dateien anlegen.");
  return {};
}

} // namespace

void Kalvora::mnuOpen_Click() {
  if (!Protokoll_) {
    // Loading presets the fields; a window still loaded from the last
    // record keeps what was typed.
    Protokoll_ = new Protokoll(this);
    connect(Protokoll_, &Protokoll::confirmed, this,
            &Kalvora::Protokoll_Command1_Click);
  }
  Protokoll_->LabelZeit->setText(lab::timeOfDayText(clock_.timeOfDay()));
  Protokoll_->show();
  Protokoll_->raise();
  Protokoll_->activateWindow();
  mnuOpen->setEnabled(false);
  mnuClose->setEnabled(true);
  showLogStatus();
}

void Kalvora::Protokoll_Command1_Click() {
  // Only a pending record creates a log: never a second one over an open
  // log, nor one after "Schließen".
  if (!Protokoll_ || MessLog.isOpen() || !mnuClose->isEnabled())
    return;
  const QString sampleId = Protokoll_->TextSampleId->text();
  // In the working folder the name alone, as the operator knows it.
  const QString name =
      LogFolder.isEmpty()
          ? messlog::fileName(sampleId)
          : QDir(LogFolder).filePath(messlog::fileName(sampleId));
  const auto refuse = [&](const QString &reason) {
    // The record stays pending, so the operator can correct the sample id.
    const QString text = QStringLiteral("Das Messprotokoll \"%1\" kann nicht "
                                        "angelegt werden.\n%2")
                             .arg(name, reason);
    if (showMessage)
      showMessage(QStringLiteral("Messprotokoll"), text);
    else
      QMessageBox::warning(Protokoll_, QStringLiteral("Messprotokoll"), text);
  };
  // The log belongs in the log folder; no sample id may lead it anywhere
  // else.
  const QString problem = messlog::sampleIdProblem(sampleId);
  if (!problem.isEmpty()) {
    refuse(problem);
    return;
  }
  // In a shared folder a link under the log's name could point anywhere;
  // it is refused rather than followed and its target emptied.
  if (!MessLog.create(name, lab::AnsiTextFile::FinalLink::Refuse)) {
    qCWarning(lcRecord).noquote()
        << QStringLiteral("Messprotokoll %1 nicht angelegt: %2")
               .arg(QFileInfo(name).absoluteFilePath(), MessLog.errorString());
    refuse(MessLog.errorString());
    return;
  }
  // Should no copy of the file be left for the sync's thread, each line
  // is synced here as it is written.
  MessLog.setSyncEachLine(!MessLogSync.attach(MessLog.handle()));
  MessLogSyncError.clear();
  MessLogNotSafe = 0;
  MessLogFailing = false;
  MessLogDropped = 0;
  MessLogLossText.clear();
  statusLine->clearPart(statusline::Slot::Warning);
  MessLogFullPath = QFileInfo(name).absoluteFilePath();
  MessLogLines = 0;
  qCInfo(lcRecord).noquote()
      << QStringLiteral("Messprotokoll %1 angelegt").arg(MessLogFullPath);
  LastLogPath = QFileInfo(name).absoluteFilePath();
  TimerSaveMess.start();
  Protokoll_->hide();
  MessLogPending = messlog::headerLines(Protokoll_->head());
  Events->open(name, MessLogPending.size());
  noteWrite(*this, writePending(*this), clock_);
  writeLogDescription(name, sampleId);
  showLogStatus();
}

void Kalvora::writeLogDescription(const QString &logName,
                                  const QString &sampleId) {
  // Beside the log and by the same rules (no link followed, nothing
  // written into a FIFO, a device or a folder). It only helps the tools
  // that read the log: without it the record goes on as well.
  MessLogDescriptionPath = QFileInfo(QFileInfo(logName).dir().filePath(
                                         messlog::metadataFileName(sampleId)))
                               .absoluteFilePath();
  MessLogDescription = messlog::csvwMetadata(sampleId, clock_.now());
  MessLogDescriptionFailed = false;
  retryLogDescription();
}

void Kalvora::retryLogDescription() {
  if (MessLogDescription.isEmpty())
    return;
  QString why;
  if (lab::saveWholeFile(MessLogDescriptionPath, MessLogDescription, &why)) {
    MessLogDescription.clear();
    if (MessLogDescriptionFailed) {
      qCInfo(lcRecord).noquote()
          << QStringLiteral("Beschreibung %1 doch geschrieben")
                 .arg(MessLogDescriptionPath);
      if (statusLine && statusLine->part(statusline::Slot::Warning).path ==
                            MessLogDescriptionPath)
        statusLine->clearPart(statusline::Slot::Warning);
    }
    return;
  }
  // Told once; tried again when the log's own lines go in again after a
  // failure (a disk that was full).
  if (MessLogDescriptionFailed)
    return;
  MessLogDescriptionFailed = true;
  qCWarning(lcRecord).noquote()
      << QStringLiteral("Beschreibung %1 nicht geschrieben (%2); das "
                        "Messprotokoll wird weiter geschrieben")
             .arg(MessLogDescriptionPath, why);
  if (!statusLine)
    return;
  statusline::Part part;
  part.before = QStringLiteral("Beschreibung ");
  part.path = MessLogDescriptionPath;
  part.after = QStringLiteral(" nicht geschrieben (%1)").arg(why);
  part.warning = true;
  statusLine->setPart(statusline::Slot::Warning, part);
}

void Kalvora::mnuClose_Click() {
  const qint64 lost = CloseLog();
  TimerSaveMess.stop();
  if (lost > 0)
    tellLinesLost();
  // A record window left open must not start a log the menu no longer
  // shows; it stays loaded with what was typed.
  if (Protokoll_)
    Protokoll_->hide();
  mnuClose->setEnabled(false);
  mnuOpen->setEnabled(true);
  showLogStatus();
}

void Kalvora::TimerSaveMess_Timer() {
  if (!MessLog.isOpen())
    return;
  // One reading of the clock for the line and its date in the events.
  const QDateTime now = clock_.now();
  Events->tick(now);
  const QString line = messlog::dataLine(now.time(), WaageMasse, MscValue0,
                                         PGesamt, CoriFlow, DrehzahlIst);
  if (MessLogPending.isEmpty()) {
    // The usual tick: one line straight into the file.
    if (writeLines(*this, &line, 1)) {
      ++MessLogLines;
      noteWrite(*this, true, clock_);
      showLogStatus();
      return;
    }
  }
  // A full queue first makes room if the disk has it again, so the tick
  // that comes with room is not the one dropped; while it has none, one
  // failed write a tick is enough.
  bool ok = MessLogPending.size() < MaxWaitingLines || writePending(*this);
  if (MessLogPending.size() < MaxWaitingLines)
    MessLogPending.append(line);
  else
    ++MessLogDropped;
  if (ok)
    ok = writePending(*this);
  noteWrite(*this, ok, clock_);
  showLogStatus();
}

void Kalvora::buildRecordLog() {
  connect(&MessLogSync, &lab::DiskSync::outcomeReady, this,
          &Kalvora::MessLogSync_Outcome, Qt::QueuedConnection);
  Events = new kalvostation::RecordEvents(*this);
}

void Kalvora::MessLogSync_Outcome() {
  const lab::DiskSync::Outcome o = MessLogSync.takeOutcome();
  if (!o.reported || !MessLog.isOpen())
    return;
  MessLogSyncError = o.error == 0 ? QString() : systemError(o.error);
  MessLogNotSafe = o.notSafe;
  if (o.error != 0 && o.notSafe > 0) {
    // Stays until the close: a later sync that goes well does not bring
    // these lines back onto the disk.
    statusline::Part unsafe;
    unsafe.before = QStringLiteral("Messprotokoll ");
    unsafe.path = MessLogFullPath;
    unsafe.after = QStringLiteral(": %1 (Sichern auf die Platte "
                                  "fehlgeschlagen: %2)")
                       .arg(notSafeText(o.notSafe), MessLogSyncError);
    unsafe.warning = true;
    statusLine->setPart(statusline::Slot::Warning, unsafe);
  }
  // While lines wait, the next tick tells both.
  if (MessLogPending.isEmpty())
    noteWrite(*this, true, clock_);
}

void Kalvora::showLogStatus() {
  if (!statusLine)
    return;
  statusline::Part part;
  const QString title = QStringLiteral("Isobuten/2-Buten Alkylierung");
  if (MessLog.isOpen()) {
    const QString file = QFileInfo(MessLogFullPath).fileName();
    part.before = QStringLiteral("Messprotokoll ");
    part.path = MessLogFullPath;
    part.after = QStringLiteral(": %1 Zeilen").arg(MessLogLines);
    // No warning pushes the running record out of the line.
    part.kept = true;
    part.brief = file;
    part.briefAfter = part.after;
    const QString shownTitle =
        QStringLiteral("%1 \u2013 %2")
            .arg(title, QFileInfo(MessLogFullPath).completeBaseName());
    if (windowTitle() != shownTitle)
      setWindowTitle(shownTitle);
  } else {
    if (windowTitle() != title)
      setWindowTitle(title);
    if (mnuClose->isEnabled()) {
      // Pending: where "OK" will create the log.
      part.before = QStringLiteral("Protokollordner: ");
      part.path = logFolderPath();
    } else if (!LastLogPath.isEmpty()) {
      // Closed: where it went, until the next record.
      part.before = QStringLiteral("Messprotokoll geschlossen: ");
      part.path = LastLogPath;
      part.after = QStringLiteral(" (%1 Zeilen)").arg(MessLogLines);
    }
  }
  statusLine->setPart(statusline::Slot::Record, part);
}

QString Kalvora::logFolderPath() const {
  return LogFolder.isEmpty() ? QDir::currentPath()
                             : QDir(LogFolder).absolutePath();
}

void Kalvora::mnuLogFolder_Click() {
  const QString start = logFolderPath();
  if (chooseLogFolder || FolderChooserProgram.isEmpty()) {
    useLogFolder(chooseLogFolder ? chooseLogFolder(start)
                                 : QFileDialog::getExistingDirectory(
                                       this, QStringLiteral("Protokollordner"),
                                       start, folderDialogOptions()),
                 start);
    return;
  }
  // The dialog runs in a process of its own (this program, asked only to
  // choose), so building it and listing the folders never hold up the
  // polls; the answer comes back as its output.
  auto *chooser = new QProcess(this);
  FolderChooser = chooser;
  chooser->setStandardInputFile(QProcess::nullDevice());
  chooser->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  mnuLogFolder->setEnabled(false);
  connect(chooser, &QProcess::finished, this, [this, chooser, start] {
    // Done: nothing left for the end to take down, also while a message
    // about the answer is open.
    FolderChooser = nullptr;
    chooser->deleteLater();
    mnuLogFolder->setEnabled(true);
    QString chosen = QString::fromLocal8Bit(chooser->readAllStandardOutput());
    if (chosen.endsWith(QLatin1Char('\n')))
      chosen.chop(1);
    useLogFolder(chosen, start);
  });
  connect(chooser, &QProcess::errorOccurred, this,
          [this, chooser](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
              return;
            FolderChooser = nullptr;
            chooser->deleteLater();
            mnuLogFolder->setEnabled(true);
            // Without it, the dialog is shown here after all.
            FolderChooserProgram.clear();
            mnuLogFolder_Click();
          });
  chooser->start(FolderChooserProgram,
                 {QStringLiteral("--choose-log-folder"), start});
}

void Kalvora::endFolderChooser() {
  QProcess *chooser = FolderChooser;
  if (!chooser)
    return;
  FolderChooser = nullptr;
  chooser->disconnect(this);
  if (chooser->state() != QProcess::NotRunning) {
    lab::extendTerminationGrace(3 * ChooserEndMs + 1000);
    chooser->terminate();
    if (!chooser->waitForFinished(ChooserEndMs)) {
      chooser->kill();
      // A killed process goes at once; the bound only keeps a wait that
      // never ends from holding up the end.
      if (!chooser->waitForFinished(2 * ChooserEndMs))
        qCWarning(lcRecord).noquote()
            << QStringLiteral("Protokollordner-Dialog (PID %1) endet nicht")
                   .arg(chooser->processId());
    }
  }
  delete chooser;
}

void Kalvora::useLogFolder(const QString &chosen, const QString &start) {
  if (chosen.isEmpty())
    return;
  const QString problem = folderProblem(chosen);
  if (!problem.isEmpty()) {
    const QString text =
        QStringLiteral("\"%1\" kann nicht Protokollordner werden.\n%2\n"
                       "Die Messprotokolle gehen weiter nach \"%3\".")
            .arg(QDir::toNativeSeparators(chosen), problem, start);
    if (showMessage)
      showMessage(QStringLiteral("Protokollordner"), text);
    else
      QMessageBox::warning(this, QStringLiteral("Protokollordner"), text);
    return;
  }
  LogFolder = QDir(chosen).absolutePath();
  saveLogFolder();
  qCInfo(lcRecord).noquote()
      << QStringLiteral("Protokollordner %1").arg(LogFolder);
  showLogStatus();
}

namespace {

// A wait for the last sync longer than this is told; a quick one leaves
// the window as it was.
constexpr int SyncTellAfterMs = 200;

// The last sync of the log, within CloseSyncMs. The window stands still
// meanwhile: when that is long enough to be seen, the status line says why
// and the cursor shows it is busy, until the wait is over.
lab::DiskSync::Finish finishSyncTelling(Kalvora &w) {
  if (w.CloseSyncMs <= SyncTellAfterMs)
    return w.MessLogSync.finish(w.CloseSyncMs);
  QElapsedTimer waited;
  waited.start();
  if (w.MessLogSync.waitIdle(SyncTellAfterMs))
    return w.MessLogSync.finish(0);
  w.statusBar()->showMessage(
      QStringLiteral("Messprotokoll \"%1\" wird auf die Platte gesichert "
                     "\u2026")
          .arg(w.MessLog.path()));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  w.statusBar()->repaint();
  const lab::DiskSync::Finish synced = w.MessLogSync.finish(
      std::max<int>(0, w.CloseSyncMs - static_cast<int>(waited.elapsed())));
  QApplication::restoreOverrideCursor();
  return synced;
}

} // namespace

qint64 Kalvora::CloseLog() {
  qint64 lost = 0;
  qint64 notSafe = 0;
  if (MessLog.isOpen()) {
    // Every line that waits goes in now, however many; only what cannot
    // be written even after the retries is lost, and counted.
    const bool allWritten = writeAllPending(*this, CloseRetryMs);
    // The last lines on the disk before the file is closed, or said which
    // may not be.
    lab::extendTerminationGrace(CloseSyncMs + 1000);
    const lab::DiskSync::Finish synced = finishSyncTelling(*this);
    notSafe = synced.notSafe;
    // Why lines in the file may not be on the disk.
    QStringList notSafeWhy;
    if (synced.error != 0)
      notSafeWhy << QStringLiteral("Sichern auf die Platte fehlgeschlagen: %1")
                        .arg(systemError(synced.error));
    if (!synced.done)
      notSafeWhy << (notSafe == MessLogLines && synced.error == 0
                         ? QStringLiteral("kein Sichern auf die Platte fertig "
                                          "geworden, das letzte nach %1 ms "
                                          "nicht")
                         : QStringLiteral("Sichern auf die Platte nach %1 ms "
                                          "nicht fertig"))
                        .arg(CloseSyncMs);
    if (allWritten && notSafe == 0)
      noteWrite(*this, true, clock_);
    // What the status line said about waiting lines is over with the log.
    statusBar()->clearMessage();
    const qint64 unwritten = MessLogPending.size();
    lost = unwritten + MessLogDropped;
    if (lost == 0 && notSafe == 0) {
      qCInfo(lcRecord).noquote()
          << QStringLiteral("Messprotokoll %1 geschlossen, %2 Zeilen")
                 .arg(MessLogFullPath)
                 .arg(MessLogLines);
    } else {
      QStringList logged, told, shown;
      if (lost > 0) {
        QStringList why;
        if (unwritten > 0)
          why << QStringLiteral("%1 nicht geschrieben (%2)")
                     .arg(unwritten)
                     .arg(MessLog.errorString());
        if (MessLogDropped > 0)
          why << QStringLiteral("%1 verworfen, weil mehr als ein Tag an "
                                "Zeilen wartete")
                     .arg(MessLogDropped);
        logged << QStringLiteral("%1 Zeilen fehlen: %2")
                      .arg(lost)
                      .arg(why.join(QStringLiteral(", ")));
        told << QStringLiteral("Im Messprotokoll \"%1\" fehlen %2 Zeilen: "
                               "%3.")
                    .arg(MessLogFullPath)
                    .arg(lost)
                    .arg(why.join(QStringLiteral(", ")));
        shown << QStringLiteral("%1 Zeilen fehlen").arg(lost);
      }
      if (notSafe > 0) {
        const QString why = notSafeWhy.join(QStringLiteral(", "));
        logged << QStringLiteral("%1: %2").arg(notSafeText(notSafe), why);
        told << QStringLiteral("Im Messprotokoll \"%1\" sind %2: %3.\nSie "
                               "stehen in der Datei, sind aber vielleicht "
                               "nicht auf der Platte: nach einem Stromausfall "
                               "oder Absturz des Rechners können sie fehlen.")
                    .arg(MessLogFullPath)
                    .arg(notSafeText(notSafe), why);
        shown << QStringLiteral("%1 (%2)").arg(notSafeText(notSafe), why);
      }
      qCWarning(lcRecord).noquote()
          << QStringLiteral("Messprotokoll %1 geschlossen, %2 Zeilen; %3")
                 .arg(MessLogFullPath)
                 .arg(MessLogLines)
                 .arg(logged.join(QStringLiteral("; ")));
      told << (lost > 0 ? QStringLiteral("Die Datei ist geschlossen; die "
                                         "übrigen Zeilen sind darin.")
                        : QStringLiteral("Die Datei ist geschlossen."));
      MessLogLossText = told.join(QLatin1Char('\n'));
      MessLogLinesLost += lost;
      MessLogLinesNotSafe += notSafe;
      statusline::Part trouble;
      trouble.before = QStringLiteral("Messprotokoll ");
      trouble.path = MessLogFullPath;
      trouble.after = QStringLiteral(": ") + shown.join(QStringLiteral(", "));
      trouble.warning = true;
      statusLine->setPart(statusline::Slot::Warning, trouble);
    }
  }
  Events->close(MessLogLines, lost, notSafe);
  MessLogSync.detach();
  MessLog.close();
  MessLogSyncError.clear();
  MessLogNotSafe = 0;
  MessLogPending.clear();
  MessLogFailing = false;
  MessLogDropped = 0;
  showLogStatus();
  return lost + notSafe;
}

void Kalvora::tellLinesLost() {
  const QString &text = MessLogLossText;
  if (showMessage)
    showMessage(QStringLiteral("Messprotokoll"), text);
  else
    QMessageBox::warning(this, QStringLiteral("Messprotokoll"), text);
}

void Kalvora::buildLogViewAction() {
  mnuLogFolder = new QAction(QStringLiteral("Protokollordner…"), this);
  mnuLogFolder->setObjectName(QStringLiteral("mnuLogFolder"));
  mnuFile->insertAction(mnuSchnittstellen, mnuLogFolder);
  connect(mnuLogFolder, &QAction::triggered, this,
          &Kalvora::mnuLogFolder_Click);
  mnuViewLog = new QAction(QStringLiteral("Messprotokoll ansehen…"), this);
  mnuViewLog->setObjectName(QStringLiteral("mnuViewLog"));
  mnuFile->insertAction(mnuEnd, mnuViewLog);
  connect(mnuViewLog, &QAction::triggered, this, &Kalvora::mnuViewLog_Click);
  LogViewProgram = lab::findProgram(QStringLiteral("logview"),
                                    QCoreApplication::applicationDirPath());
  FolderChooserProgram = lab::findProgram(
      QStringLiteral("kalvostation"), QCoreApplication::applicationDirPath());
}

Kalvora::LogViewStart Kalvora::logViewStart() const {
  // Paths kept when the log was made: the current directory may have
  // moved since.
  const auto at = [](const QString &path) {
    const QFileInfo f(path);
    return LogViewStart{f.absolutePath(), f.fileName()};
  };
  if (MessLog.isOpen())
    return at(MessLogFullPath);
  if (!LogFolder.isEmpty()) {
    LogViewStart start{logFolderPath(), QString()};
    if (!LastLogPath.isEmpty() &&
        QFileInfo(LastLogPath).absolutePath() == start.folder)
      start.file = QFileInfo(LastLogPath).fileName();
    return start;
  }
  if (!LastLogPath.isEmpty())
    return at(LastLogPath);
  return {QDir::currentPath(), QString()};
}

void Kalvora::mnuViewLog_Click() {
  const auto tell = [this](const QString &text) {
    if (showMessage)
      showMessage(QStringLiteral("Messprotokoll ansehen"), text);
    else
      QMessageBox::warning(this, QStringLiteral("Messprotokoll ansehen"), text);
  };
  if (LogViewProgram.isEmpty()) {
    tell(QStringLiteral("Der Messprotokoll-Betrachter logview ist nicht "
                        "installiert; gesucht in:\n%1")
             .arg(lab::programPlaces(QStringLiteral("logview"),
                                     QCoreApplication::applicationDirPath())
                      .join(QLatin1Char('\n'))));
    return;
  }
  const LogViewStart start = logViewStart();
  const QStringList args{QStringLiteral("--choose"),
                         start.file.isEmpty()
                             ? start.folder
                             : QDir(start.folder).filePath(start.file)};
  const QString problem =
      startProgram ? startProgram(LogViewProgram, args) : [&] {
        QProcess viewer;
        viewer.setProgram(LogViewProgram);
        viewer.setArguments(args);
        viewer.setStandardInputFile(QProcess::nullDevice());
        return viewer.startDetached() ? QString() : viewer.errorString();
      }();
  if (!problem.isEmpty())
    tell(QStringLiteral("%1 lässt sich nicht starten: %2")
             .arg(LogViewProgram, problem));
}
