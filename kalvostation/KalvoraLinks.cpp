// Polls and parsers of the five instrument links. The protocol work is in
// the units under links/; these handlers send, show and keep the values.
#include "kalvostation/Kalvora.h"

#include "common/controls.h"
#include "common/textforms.h"
#include "kalvostation/links/adam.h"
#include "kalvostation/links/cori.h"
#include "kalvostation/links/hnp.h"
#include "kalvostation/links/msc1211.h"
#include "kalvostation/links/waage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

using ui::px;

void Kalvora::buildLinkControls() {
  // Between the pressure and the temperature frames.
  Label11 = new QLabel(QStringLiteral("Label11"), client);
  Label11->setObjectName(QStringLiteral("Label11"));
  Label11->setGeometry(px(9360), px(7080), px(3135), px(300));
}

// ---- temperature scanner ----

void Kalvora::TimerADAM_Timer() {
  const links::adam::ScanTick tick = links::adam::scanTick(AdamKanal);
  AdamKanal = tick.counter;
  if (!tick.request.isEmpty())
    CommADAM->setOutput(tick.request);
}

void Kalvora::ParseADAM(const QString &line) {
  // The counter still stands where the tick that asked for this answer
  // left it. At 0 (the quiet tick) no channel was asked: a late answer
  // there belongs to no label and is dropped.
  if (!links::adam::isChannelStep(AdamKanal))
    return;
  const auto channel = static_cast<std::size_t>(AdamKanal);
  Temperatur[channel] = links::adam::answerValue(line);
  lbl_Temperatur[channel]->setText(lab::generalNumber(*Temperatur[channel]));
  channelFreshness_[channel].answered(clock_.epochMs());
  setFault(TemperaturFehler[channel], links::scannerAnswerFault(line),
           Link::ADAM, AdamKanal);
}

// ---- gear pump ----

void Kalvora::TimerHNP_Timer() {
  CommHNP->setOutput(links::hnp::SpeedQuery);
  CommHNP->setOutput(links::hnp::CurrentQuery);
  HnpAnswersDue = links::hnp::AnswersPerPoll;
  // The poll runs as long as the window does: it ages every link's
  // answers, record or not.
  checkFreshness();
  checkAlarms(); // a delay runs out without a new value too
}

void Kalvora::ParseHNP(const QString &line) {
  LabelHNP->setText(line);
  const links::hnp::Reading r = links::hnp::readAnswers(line, HnpAnswersDue);
  HnpAnswersDue = r.answersDue;
  if (r.speed)
    DrehzahlIst = *r.speed;
  lbl_Drehzahl_Ist->setText(lab::generalNumber(DrehzahlIst));
  if (r.current)
    Motorstrom = *r.current;
  lbl_Stromaufnahme_pumpe->setText(lab::generalNumber(Motorstrom));
}

void Kalvora::Command1_Click() {
  CommHNP->setOutput(Text1->text() + QLatin1Char('\r'));
}

void Kalvora::Command2_Click() {
  // Start or pause; a pause keeps the step, so the next start goes on.
  if (TimerRampe.isActive()) {
    TimerRampe.stop();
  } else {
    if (RampenStufe == 0)
      RampeNichtGesendet = false; // a new ramp: the old command is history
    TimerRampe.start();
  }
  CheckBack->setEnabled(!CheckBack->isEnabled());
  showRampStatus();
}

void Kalvora::CheckBack_Click() {
  Richtung = CheckBack->isChecked() ? QStringLiteral("-") : QString();
}

void Kalvora::TimerRampe_Timer() {
  const links::hnp::RampStep step =
      links::hnp::rampStep(RampenStufe, WaageMasse);
  RampenStufe = step.stufe;
  if (step.ended) {
    TimerRampe.stop();
    CheckBack->setEnabled(true);
  }
  // Output into a closed port is dropped: the operator must hear that the
  // pump keeps its last speed.
  RampeNichtGesendet = !CommHNP->portOpen();
  CommHNP->setOutput(links::hnp::speedCommand(Richtung, step.speed));
  lbl_Drehzahl_Soll->setText(Richtung + QString::number(step.speed));
  RampeSollText = step.ended ? QString() : lbl_Drehzahl_Soll->text();
  showRampStatus();
}

void Kalvora::showRampStatus() {
  // Shown while the ramp runs, and while it pauses on a step (its last
  // speed stays in force); gone once it has ended, unless its last command
  // never reached the pump: that is told as a warning until one does.
  const bool running = TimerRampe.isActive();
  const bool ended = !running && RampenStufe == 0;
  if (ended && !RampeNichtGesendet) {
    statusLine->clearPart(statusline::Slot::Ramp);
    return;
  }
  const QString name = running ? QStringLiteral("Rampe")
                       : ended ? QStringLiteral("Rampe beendet")
                               : QStringLiteral("Rampe angehalten");
  statusline::Part part;
  if (RampeNichtGesendet) {
    part.before = QStringLiteral("%1: Pumpe nicht verbunden, ").arg(name);
    if (!ended)
      part.before += QStringLiteral("Stufe %1 von %2, ")
                         .arg(RampenStufe)
                         .arg(links::hnp::RampSteps);
    part.before += QStringLiteral("Soll %1 1/min nicht gesendet")
                       .arg(lbl_Drehzahl_Soll->text());
    part.warning = true;
  } else {
    part.before = QStringLiteral("%1: Stufe %2 von %3")
                      .arg(name)
                      .arg(RampenStufe)
                      .arg(links::hnp::RampSteps);
    if (!RampeSollText.isEmpty())
      part.before += QStringLiteral(", Soll %1 1/min").arg(RampeSollText);
  }
  statusLine->setPart(statusline::Slot::Ramp, part);
}

// ---- Coriolis flow meter ----

void Kalvora::TimerCORI_Timer() { CommCORI->setOutput(links::cori::Request); }

std::optional<double> Kalvora::HexInDez(const QString &HexZahl) const {
  return links::cori::HexInDez(HexZahl);
}

double Kalvora::FlowMasseCORI(std::optional<double> FlowAbs) const {
  return links::cori::FlowMasseCORI(FlowAbs);
}

void Kalvora::ParseCORI(const QString &line) {
  // A status answer in place of the value is the meter's fault; the next
  // value clears it.
  if (const links::MeterAnswer a = links::meterAnswerFault(line); a.known)
    setFault(CoriFehler, a.fault, Link::CORI, 0);
  // An answer without a measured value there (a status or error answer)
  // leaves the last flow standing.
  if (!links::cori::hasReadableMeasure(line))
    return;
  const double flow = FlowMasseCORI(HexInDez(line));
  lbl_CORI->setText(lab::generalNumber(flow));
  CoriFlow = flow;
}

// ---- pressure board ----

bool Kalvora::HasAllMSC1211Fields(const QString &line) const {
  return links::msc1211::hasAllFields(line);
}

void Kalvora::ParseMSC1211(const QString &line) {
  const links::msc1211::Reading r = links::msc1211::readLine(line);
  MscValue0 = r.mscValue0;
  PGesamt = r.pGesamt;
  lbl_Pges->setText(lab::generalNumber(PGesamt));
}

// ---- balance ----

void Kalvora::ParseWaage(const QString &line) {
  Label11->setText(QString());
  const links::waage::Reading r = links::waage::readLine(line);
  WaageEinheit = r.marker;
  waageStable->setChecked(r.stable);
  WaageWert->setText(lab::generalNumber(r.mass));
  WaageMasse = r.mass;
  setFault(WaageFehler, links::balanceLineFault(line), Link::Waage, 0);
}

void Kalvora::btn_Tara_Click() {
  CommWaage->setOutput(links::waage::TareCommand);
}

void Kalvora::TimerMassenstrom_Timer() {
  Massenstrom = links::waage::massFlow(WaageMasse, WaageMasseAlt,
                                       TimerMassenstrom.interval());
  LabelMassenstrom->setText(lab::generalNumber(Massenstrom));
  WaageMasseAlt = WaageMasse;
  checkAlarms();
}
