// Bubble dosing and the stopwatch that times it. The dosing plan is the
// plain function planBubble (syringe.h); its waits go to the Sleeper.
#include "dosalix/Form1.h"

#include "common/textforms.h"
#include "dosalix/StopUhr.h"
#include "dosalix/syringe.h"

#include <QLabel>
#include <QLineEdit>

namespace dosalix {

double Form1::ZeitLesen() const { return dosalix::ZeitLesen(clock_); }

void Form1::startStopwatch() {
  StartSek = ZeitLesen();
  startStamp_ = clock_.now();
}

void Form1::resetStopwatch() {
  startStopwatch();
  LabelZeit->setText(QStringLiteral("0"));
}

void Form1::Blase_Click() {
  const auto volume = lab::toInt16(lab::leadingNumber(Text2->text()));
  if (!volume) {
    messageBox(QStringLiteral("Das Blasenvolumen %1 liegt außerhalb von -32768 "
                              "bis 32767 µl; es wird nichts dosiert.")
                   .arg(quoted(Text2->text())));
    return;
  }
  const auto plan = planBubble(*volume, Speed);
  if (!plan) {
    messageBox(*volume <= 0
                   ? QStringLiteral("Das Blasenvolumen muss über 0 µl liegen "
                                    "(%1); es wird nichts dosiert.")
                         .arg(quoted(Text2->text()))
                   : QStringLiteral("Mit Speed %1 lässt sich keine Blase "
                                    "dosieren; Speed muss über 0 liegen.")
                         .arg(Speed));
    return;
  }
  // The stopwatch times the bubble from here.
  startStopwatch();
  TimerStopUhr.start();
  BlasenVolumen = *volume;
  // Most of the volume at the set speed, the rest fast.
  Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, Speed);
  Schritt(tmcl::MoveToPosition, tmcl::Relative, 0, plan->n);
  Warte(sleeper_, plan->waitMs);
  Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, FinalMoveSpeed);
  Schritt(tmcl::MoveToPosition, tmcl::Relative, 0, plan->r);
  Warte(sleeper_, 1);
  Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, Speed);
  SumVol = BlasenVolumen + SumVol;
  Label19->setText(lab::generalNumber(SumVol));
}

void Form1::Command2_Click() {
  StopSek = ZeitLesen();
  stopStamp_ = clock_.now();
  if (LogOffen)
    writeBubbleLogLine();
  TimerStopUhr.stop();
}

void Form1::CommandStartStop_Click() {
  if (TimerStopUhr.isActive()) {
    TimerStopUhr.stop();
    return;
  }
  TimerStopUhr.start();
  resetStopwatch();
}

void Form1::CommandReset_Click() { resetStopwatch(); }

void Form1::Command5_Click() {
  LabelZeit->setText(lab::generalNumber(ZeitLesen()));
}

void Form1::TimerStopUhr_Timer() {
  LabelZeit->setText(lab::generalNumber(
      lab::roundHalfEven(elapsedSeconds(startStamp_, clock_.now()), 2)));
}

} // namespace dosalix
