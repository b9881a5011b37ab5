// The link to the stepper module: every TMCL step the window sends, the
// reply display, the "reached" and "low end" indicators, the serial line
// diagnostics and the port's status. The frames themselves are built and
// read in tmcl/.
#include "dosalix/Form1.h"

#include "common/textforms.h"
#include "dosalix/indicatorbox.h"
#include "dosalix/syringe.h"
#include "serial/portstatus.h"

#include <QCheckBox>
#include <QLabel>

namespace dosalix {

void Form1::Schritt(int CMD, int CmdType, int Motor, std::int32_t Value) {
  if (CMD == tmcl::MoveToPosition && TMCL3->portOpen()) {
    // A new move: "reached" waits for a position reply at its target.
    IS_Reached = false;
    if (CmdType == tmcl::Absolute)
      lastTarget = Value;
    else
      lastTarget.reset();
  }
  if (CMD == tmcl::GetAxisParameter)
    lastGetType_ = CmdType;
  const std::int32_t value =
      tmcl::Schritt(*TMCL3, Antwort, CMD, CmdType, Motor, Value);
  if (CmdType == 5)
    Label24->setText(lab::generalNumber(static_cast<long long>(value)));
}

void Form1::TMCL3_OnComm() {
  // 1. The ring line: nothing is read or shown.
  if (TMCL3->commEvent() == serial::comEvRing) {
    IS_LOW_END = !IS_Reached;
    return;
  }
  // 2. Whatever is waiting.
  const bool accepted = tmcl::replyRead(*TMCL3, Antwort);
  // 3. The record as it stands now.
  Label6[2]->setText(QString::number(Antwort[2]));
  Label6[1]->setText(QString::number(Antwort[1]));
  Label6[3]->setText(QString::number(Antwort[3]));
  // 4. Only a known command number changes the name.
  if (Antwort[4] >= 1 && Antwort[4] <= 6)
    Label6[4]->setText(CmdName[Antwort[4]]);
  // 5. The value as the position in steps, mm and µl.
  const std::int32_t value = tmcl::decodedValue(Antwort);
  Label1->setText(lab::generalNumber(static_cast<long long>(value)));
  Label6[5]->setText(Label1->text());
  const double steps = lab::leadingNumber(Label1->text());
  Label2->setText(lab::generalNumber(lab::roundHalfEven(stepsToMm(steps), 1)));
  Label18->setText(
      lab::generalNumber(lab::roundHalfEven(stepsToMicrolitres(steps), 1)));
  constexpr int Success = 100;
  if (accepted && Antwort[4] == tmcl::GetAxisParameter &&
      Antwort[3] == Success && lastGetType_ == tmcl::ActualPosition)
    polledPosition = value;
  // A successful position reply at the last absolute target: reached.
  if (accepted && Antwort[4] == tmcl::GetAxisParameter &&
      Antwort[3] == Success && lastTarget)
    IS_Reached = value == *lastTarget;
  StatusAnzeigen();
}

void Form1::StatusAnzeigen() {
  showIndicator(CheckLOW_end, IS_LOW_END);
  showIndicator(CheckReached, IS_Reached);
}

void Form1::Timer5_Timer() {
  Check1->setChecked(TMCL3->ctsHolding());
  Check2->setChecked(TMCL3->rtsEnable());
  Label23->setText(QString::number(TMCL3->commEvent()));
  StatusAnzeigen();
  showPortStatus();
}

void Form1::Check3_Click() { TMCL3->setRTSEnable(Check3->isChecked()); }

void Form1::Check4_Click() { TMCL3->setHandshaking(serial::comRTS); }

void Form1::showPortStatus() {
  const serial::PortStatus status = serial::describeClosedPorts({TMCL3});
  lblPortStatus->setText(status.text);
  lblPortStatus->setToolTip(status.details);
}

void Form1::mnuSchnittstellen_Click() {
  if (ended_ || !askPortAssignment)
    return;
  const auto result = askPortAssignment({TMCL3}, this);
  if (result && result->reopened.contains(TMCL3) && TMCL3->portOpen()) {
    // A module on a newly opened link gets what start-up gives it: the
    // speed shown, then the acceleration is asked for.
    Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, Speed);
    Schritt(tmcl::GetAxisParameter, tmcl::MaxAcceleration, 0, 0);
  }
  showPortStatus();
}

} // namespace dosalix
