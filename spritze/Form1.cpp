#include "spritze/Form1.h"

#include "common/controls.h"
#include "common/screenfit.h"
#include "common/textforms.h"
#include "serial/portstatus.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace spritze {

namespace {

using ui::button;
using ui::make;
using ui::px;

} // namespace

Form1::Form1(serial::PortFactory &ports, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ports_(ports) {
  // A title only: no system menu, no close box, no maximise (nor minimise)
  // button, so "End" is the way out.
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  messageBox = [this](const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("spritze"), text,
                    QMessageBox::Ok, this);
    box.exec();
  };
  buildControls();
  connectHandlers();
  Form_Load();
}

Form1::~Form1() {
  if (TMCL3)
    tmcl::drainOutput(*TMCL3);
}

void Form1::buildControls() {
  client = new QWidget;
  client->setObjectName(QStringLiteral("client"));
  client->setMinimumSize(px(6885), px(4890));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ui::ScrollingClient(client));
  QWidget *c = client;
  drivein = button(c, QStringLiteral("drivein"), QStringLiteral("dreive_in"),
                   16, 16, 120, 36);
  Text1 = make<QLineEdit>(c, QStringLiteral("Text1"), 148, 22, 100, 24);
  Text1->setText(QStringLiteral("Text1"));
  drveout = button(c, QStringLiteral("drveout"), QStringLiteral("drive_out"),
                   16, 64, 120, 36);
  Text2 = make<QLineEdit>(c, QStringLiteral("Text2"), 148, 70, 100, 24);
  Text2->setText(QStringLiteral("Text2"));
  Stop = button(c, QStringLiteral("Stop"), QStringLiteral("Stop"), 16, 112, 120,
                36);
  Status = button(c, QStringLiteral("Status"), QStringLiteral("Status"), 16,
                  160, 120, 36);
  Label1 = make<QLabel>(c, QStringLiteral("Label1"), 148, 168, 150, 20);
  Label1->setText(QStringLiteral("Label1"));
  Ende = button(c, QStringLiteral("Ende"), QStringLiteral("End"), 320, 250, 120,
                40);
  lblPortStatus =
      make<QLabel>(c, QStringLiteral("lblPortStatus"), 16, 300, 290, 20);
  btnSchnittstellen =
      button(c, QStringLiteral("btnSchnittstellen"),
             QStringLiteral("Schnittstellen\u2026"), 320, 298, 120, 24);

  TMCL3 = ports_.create(this);
  TMCL3->setObjectName(QStringLiteral("TMCL3"));
  TMCL3->setInstrument(QStringLiteral("Spritzenpumpe"),
                       QStringLiteral("TMCL-Schrittmotormodul"));
}

void Form1::connectHandlers() {
  connect(drivein, &QPushButton::clicked, this, &Form1::drivein_Click);
  connect(drveout, &QPushButton::clicked, this, &Form1::drveout_Click);
  connect(Stop, &QPushButton::clicked, this, &Form1::Stop_Click);
  connect(Status, &QPushButton::clicked, this, &Form1::Status_Click);
  connect(Ende, &QPushButton::clicked, this, &Form1::Ende_Click);
  connect(btnSchnittstellen, &QPushButton::clicked, this,
          &Form1::btnSchnittstellen_Click);
  askPortAssignment = serial::askAndAssignPorts;
}

void Form1::btnSchnittstellen_Click() {
  if (ended_ || !askPortAssignment)
    return;
  askPortAssignment({TMCL3}, this);
  showPortStatus();
}

void Form1::Form_Load() {
  tmcl::openModuleLink(*TMCL3);
  showPortStatus();
  Text1->setText(QStringLiteral("20"));
  Text2->setText(QStringLiteral("1000"));
}

void Form1::Schritt(int Cmd, int CmdType, int Motor, std::int32_t Value) {
  const std::int32_t value =
      tmcl::Schritt(*TMCL3, Antwort, Cmd, CmdType, Motor, Value);
  Label1->setText(lab::generalNumber(static_cast<long long>(value)));
  showPortStatus();
}

bool Form1::readSpeed(QLineEdit *box, std::int16_t &speed) {
  const auto v = lab::toInt16(lab::leadingNumber(box->text()));
  if (!v) {
    messageBox(QStringLiteral("Die Geschwindigkeit \u201E%1\u201C liegt "
                              "außerhalb von -32768 bis 32767; es wird nichts "
                              "gesendet.")
                   .arg(box->text()));
    return false;
  }
  speed = *v;
  return true;
}

void Form1::drivein_Click() {
  if (!readSpeed(Text1, SpeedIn))
    return;
  Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, SpeedIn);
  Schritt(tmcl::MoveToPosition, tmcl::Absolute, 0, 1070000);
}

void Form1::drveout_Click() {
  if (!readSpeed(Text2, SpeedOut))
    return;
  Schritt(tmcl::SetAxisParameter, tmcl::MaxPositioningSpeed, 0, SpeedOut);
  Schritt(tmcl::MoveToPosition, tmcl::Absolute, 0, 0);
}

void Form1::Stop_Click() { Schritt(tmcl::MotorStop, 0, 0, 0); }

void Form1::Status_Click() {
  Schritt(tmcl::GetAxisParameter, tmcl::ActualPosition, 0, 0);
}

void Form1::Ende_Click() {
  if (ended_)
    return;
  Schritt(tmcl::MotorStop, 0, 0, 0);
  // The stop frame must reach the module before the port goes.
  tmcl::drainOutput(*TMCL3);
  ended_ = true;
  emit ended();
  close();
}

void Form1::closeEvent(QCloseEvent *event) {
  // The window offers no close box; a close that comes from elsewhere (the
  // desktop's window list, the session ending) still stops the motor.
  if (!ended_)
    Ende_Click();
  event->accept();
}

void Form1::showPortStatus() {
  const serial::PortStatus status = serial::describeClosedPorts({TMCL3});
  lblPortStatus->setText(status.text);
  lblPortStatus->setToolTip(status.details);
}

} // namespace spritze
