// Moving the plunger: the position boxes in steps and millimetres, the
// speed box and slider, fill, empty and stop, and the position poll. The
// conversions are the plain functions of syringe.h.
#include "dosalix/Form1.h"

#include "common/textforms.h"
#include "dosalix/syringe.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>

namespace dosalix {

void Form1::Command1_Click() {
  const double target = lab::leadingNumber(Text4->text());
  const auto pos = lab::toInt32(target);
  if (!pos) {
    // Past the stroke, like every target above it: ignored.
    if (target > Stroke)
      return;
    messageBox(QStringLiteral("Die Position %1 liegt außerhalb des "
                              "Zahlenbereichs; es wird nichts gesendet.")
                   .arg(quoted(Text4->text())));
    return;
  }
  NEW_POS = *pos;
  if (NEW_POS > Stroke)
    return;
  Schritt(tmcl::MoveToPosition, tmcl::Absolute, 0, NEW_POS);
}

void Form1::Text3_Change() {
  coupleBox(Text3, Text4, QStringLiteral("Position in mm"),
            [](const QString &t) { return stepsTextForMm(t); });
}

void Form1::Text4_Change() {
  coupleBox(Text4, Text3, QStringLiteral("Position in ABS"),
            [](const QString &t) { return mmTextForSteps(t); });
}

void Form1::coupleBox(
    QLineEdit *from, QLineEdit *to, const QString &what,
    const std::function<std::optional<QString>(const QString &)> &convert) {
  if (from->text().isEmpty())
    return;
  const auto other = convert(from->text());
  if (!other) {
    inputHint(from, QStringLiteral("%1: %2 ist keine gültige Zahl.")
                        .arg(what, quoted(from->text())));
    return;
  }
  inputHint(from, QString());
  // The boxes settle within a few writes; the bound only guards the stack.
  if (boxSyncDepth_ > 8)
    return;
  ++boxSyncDepth_;
  to->setText(*other);
  --boxSyncDepth_;
}

void Form1::Text1_Change() {
  const auto speed = lab::toInt16(lab::leadingNumber(Text1->text()));
  if (!speed) {
    inputHint(Text1, QStringLiteral("Speed %1 liegt außerhalb von -32768 bis "
                                    "32767; nicht gesendet.")
                         .arg(quoted(Text1->text())));
    return;
  }
  inputHint(Text1, QString());
  Speed = *speed;
  Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, Speed);
  const SpeedTexts t = speedTexts(Speed);
  Label11->setText(t.abs);
  Label12->setText(t.mmPerSecond);
  Label20->setText(t.microlitresPerSecond);
}

void Form1::VScroll1_Change() {
  Speed = static_cast<std::int16_t>(VScroll1->value()); // 0 to 2000
  Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, Speed);
  const SpeedTexts t = speedTexts(Speed);
  Label11->setText(t.abs);
  Label12->setText(t.mmPerSecond);
  Label20->setText(t.microlitresPerSecond);
}

void Form1::drivein_Click() {
  // A speed outside 16 bits was never sent; Speed keeps the last one.
  if (const auto speed = lab::toInt16(lab::leadingNumber(Text1->text())))
    Speed = *speed;
  Timer2.start();
  PosStart =
      lab::toInt32(lab::leadingNumber(Label1->text())).value_or(PosStart);
  Schritt(tmcl::MoveToPosition, tmcl::Absolute, 0, Stroke);
}

void Form1::drveout_Click() {
  Schritt(tmcl::MoveToPosition, tmcl::Absolute, 0, 0);
}

void Form1::StopBtn_Click() {
  resetStopwatch();
  Schritt(tmcl::MotorStop, 0, 0, 0);
  startStopwatch();
  PosStop = lab::toInt32(lab::leadingNumber(Label1->text())).value_or(PosStop);
  if (LogOffen)
    writeBubbleLogLine();
}

void Form1::Timer1_Timer() {
  Schritt(tmcl::GetAxisParameter, tmcl::ActualPosition, 0, 0);
  // This poll's answer comes after the tick: the test uses the position
  // the one before reported, never the target a move's answer echoes.
  if (polledPosition && *polledPosition == Stroke)
    Timer2.stop();
}

void Form1::inputHint(QObject *source, const QString &text) {
  if (!text.isEmpty()) {
    hintSource_ = source;
    statusBar()->showMessage(text);
  } else if (hintSource_ == source) {
    hintSource_ = nullptr;
    statusBar()->clearMessage();
  }
}

} // namespace dosalix
