// The station's two logs: the position log (a line every half second
// while the plunger drives in) and the bubble log Spritze.txt (a line when
// a bubble's timing stops), their opening and closing from the menu and
// their part of the status bar. The line forms are in syringe.h, the
// opening rules in logopen.h.
#include "dosalix/Form1.h"

#include "common/logging.h"
#include "common/textforms.h"
#include "dosalix/StopUhr.h"
#include "dosalix/logopen.h"
#include "dosalix/syringe.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

namespace dosalix {

void Form1::writeBubbleLogLine() {
  // StopSek - StartSek, taken on the full clock; before the first "Oben"
  // there is no stop moment and the readings are used as they are.
  const double seconds = stopStamp_.isValid()
                             ? elapsedSeconds(startStamp_, stopStamp_)
                             : StopSek - StartSek;
  const QString line = bubbleLogLine(
      clock_.timeOfDay(), BlasenVolumen, seconds, TextTyp->text(), Speed,
      static_cast<long long>(PosStop) - static_cast<long long>(PosStart));
  if (!bubbleLog_.writeLine(line)) {
    qCWarning(lcRecord).noquote()
        << QStringLiteral("Blasenlog %1: Schreiben fehlgeschlagen (%2)")
               .arg(bubbleLog_.path(), bubbleLog_.errorString());
    messageBox(QStringLiteral("Die Zeile ließ sich nicht in %1 schreiben: %2")
                   .arg(quoted(bubbleLog_.path()), bubbleLog_.errorString()));
  }
}

void Form1::Timer2_Timer() {
  // No position log open: nothing to write.
  if (!positionLog_.isOpen())
    return;
  // The position the last poll reported: Label1 may hold a move's target
  // or a speed its answer echoed. Before the first poll, Label1 as it is.
  const QString position =
      polledPosition
          ? lab::generalNumber(static_cast<long long>(*polledPosition))
          : Label1->text();
  const QString line =
      positionLogLine(clock_.timeOfDay(), position, Text1->text());
  if (!positionLog_.writeLine(line)) {
    qCWarning(lcRecord).noquote()
        << QStringLiteral("Positionslog %1: Schreiben fehlgeschlagen (%2)")
               .arg(positionLog_.path(), positionLog_.errorString());
    statusBar()->showMessage(
        QStringLiteral("Positionslog: Zeile nicht geschrieben: %1")
            .arg(positionLog_.errorString()));
  }
}

void Form1::PositionsLogOeffnen() {
  const QString path = saveFileDialog(QStringLiteral("Messdateien (*.csv)"));
  if (path.isEmpty())
    return;
  const LogOpening opening = openLog(positionLog_, path, askYesNo);
  if (opening.result == LogOpening::Declined)
    return;
  if (opening.result == LogOpening::Refused) {
    messageBox(
        QStringLiteral("Das Positionslog %1 lässt sich nicht anlegen: %2")
            .arg(quoted(path), opening.error));
    showLogStatus();
    return;
  }
  for (const QString &line : positionLogHead(clock_.date())) {
    if (!positionLog_.writeLine(line)) {
      messageBox(QStringLiteral("Das Positionslog %1 lässt sich nicht "
                                "schreiben: %2")
                     .arg(quoted(path), positionLog_.errorString()));
      positionLog_.close();
      break;
    }
  }
  showLogStatus();
}

void Form1::BlasenLogOeffnen() {
  const QString path = QDir::current().filePath(QStringLiteral("Spritze.txt"));
  const LogOpening opening = openLog(bubbleLog_, path, askYesNo);
  if (opening.result == LogOpening::Declined)
    return;
  LogOffen = opening.result == LogOpening::Created;
  if (!LogOffen)
    messageBox(QStringLiteral("Das Blasenlog %1 lässt sich nicht anlegen: %2")
                   .arg(quoted(path), opening.error));
  showLogStatus();
}

void Form1::PositionsLogSchliessen() {
  positionLog_.close();
  showLogStatus();
}

void Form1::BlasenLogSchliessen() {
  bubbleLog_.close();
  LogOffen = false;
  showLogStatus();
}

void Form1::showLogStatus() {
  // The log's changes of state go to the program log once each.
  const auto note = [](const char *what, const lab::AnsiTextFile &log,
                       bool &wasOpen) {
    if (log.isOpen() == wasOpen)
      return;
    wasOpen = log.isOpen();
    qCInfo(lcRecord).noquote()
        << QStringLiteral("%1 %2 %3")
               .arg(QString::fromLatin1(what),
                    QFileInfo(log.path()).absoluteFilePath(),
                    wasOpen ? QStringLiteral("angelegt")
                            : QStringLiteral("geschlossen"));
  };
  note("Positionslog", positionLog_, positionLogWasOpen_);
  note("Blasenlog", bubbleLog_, bubbleLogWasOpen_);
  QStringList open;
  if (positionLog_.isOpen())
    open << QStringLiteral("Positionslog %1")
                .arg(QFileInfo(positionLog_.path()).fileName());
  if (bubbleLog_.isOpen())
    open << QStringLiteral("Blasenlog %1")
                .arg(QFileInfo(bubbleLog_.path()).fileName());
  lblLogStatus->setText(open.join(QStringLiteral(", ")));
  mnuPositionsLogSchliessen->setEnabled(positionLog_.isOpen());
  mnuBlasenLogSchliessen->setEnabled(bubbleLog_.isOpen());
}

} // namespace dosalix
