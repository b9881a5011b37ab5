// The measurement record and its log file.
#include "kalvostation/Kalvora.h"

#include "common/textforms.h"
#include "kalvostation/Protokoll.h"
#include "logview/logviewwindow.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

namespace {

// Header lines not yet in the file go first, in order, so no data line
// ever stands before the complete head.
bool writePendingHeader(Kalvora &w) {
  while (!w.MessLogPending.isEmpty()) {
    if (!w.MessLog.writeLine(w.MessLogPending.front()))
      return false;
    w.MessLogPending.removeFirst();
  }
  return true;
}

// A failing write is told once in the status line; the next line that
// reaches the file again says so and re-arms the message.
void noteWrite(Kalvora &w, bool ok) {
  if (!ok && !w.MessLogFailing) {
    w.MessLogFailing = true;
    w.statusBar()->showMessage(
        QStringLiteral("Messprotokoll \"%1\": Schreiben fehlgeschlagen (%2), "
                       "wird weiter versucht")
            .arg(w.MessLog.path(), w.MessLog.errorString()));
  } else if (ok && w.MessLogFailing) {
    w.MessLogFailing = false;
    w.statusBar()->showMessage(
        QStringLiteral("Messprotokoll \"%1\" wird wieder geschrieben")
            .arg(w.MessLog.path()),
        10000);
  }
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
}

void Kalvora::Protokoll_Command1_Click() {
  // Only a pending record creates a log: never a second one over an open
  // log, nor one after "Schließen".
  if (!Protokoll_ || MessLog.isOpen() || !mnuClose->isEnabled())
    return;
  const QString sampleId = Protokoll_->TextSampleId->text();
  const QString name = messlog::fileName(sampleId);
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
  // The log belongs in the current directory; no sample id may lead it
  // anywhere else.
  const QString problem = messlog::sampleIdProblem(sampleId);
  if (!problem.isEmpty()) {
    refuse(problem);
    return;
  }
  if (!MessLog.create(name)) {
    refuse(MessLog.errorString());
    return;
  }
  MessLogFailing = false;
  LastLogPath = QFileInfo(name).absoluteFilePath();
  TimerSaveMess.start();
  Protokoll_->hide();
  MessLogPending = messlog::headerLines(Protokoll_->head());
  noteWrite(*this, writePendingHeader(*this));
}

void Kalvora::mnuClose_Click() {
  CloseLog();
  TimerSaveMess.stop();
  // A record window left open must not start a log the menu no longer
  // shows; it stays loaded with what was typed.
  if (Protokoll_)
    Protokoll_->hide();
  mnuClose->setEnabled(false);
  mnuOpen->setEnabled(true);
}

void Kalvora::TimerSaveMess_Timer() {
  if (!MessLog.isOpen())
    return;
  if (!writePendingHeader(*this)) {
    noteWrite(*this, false);
    return;
  }
  const QString line =
      messlog::dataLine(clock_.timeOfDay(), WaageMasse, MscValue0, PGesamt,
                        CoriFlow, DrehzahlIst);
  noteWrite(*this, MessLog.writeLine(line));
}

void Kalvora::CloseLog() {
  MessLog.close();
  MessLogPending.clear();
  MessLogFailing = false;
}

void Kalvora::buildLogViewAction() {
  mnuViewLog = new QAction(QStringLiteral("Messprotokoll ansehen…"), this);
  mnuViewLog->setObjectName(QStringLiteral("mnuViewLog"));
  mnuFile->insertAction(mnuEnd, mnuViewLog);
  connect(mnuViewLog, &QAction::triggered, this, &Kalvora::mnuViewLog_Click);
}

void Kalvora::mnuViewLog_Click() {
  // The path kept when the log was made: the current log's while one is
  // open, else the last one's; the current directory may have moved since.
  const QString folder = LastLogPath.isEmpty()
                             ? QDir::currentPath()
                             : QFileInfo(LastLogPath).absolutePath();
  const QString chosen =
      chooseLogFile
          ? chooseLogFile(folder)
          : QFileDialog::getOpenFileName(
                this, QStringLiteral("Messprotokoll ansehen"), folder,
                QStringLiteral("Messprotokolle (*.csv);;Alle Dateien (*)"));
  if (chosen.isEmpty())
    return;
  // A window of its own beside the station, which goes on polling and
  // logging; it ends with the station.
  auto *viewer = new logview::LogViewWindow(this);
  viewer->setWindowFlag(Qt::Window);
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  if (showMessage)
    viewer->showMessage = showMessage;
  viewer->show();
  viewer->openLog(chosen);
  LogViewWindow_ = viewer;
}
