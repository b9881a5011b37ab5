// The syringe pump station window: its controls and their places, the
// wiring of every handler, start-up and the end. What the handlers do is
// in Form1Link.cpp (the module link and its diagnostics), Form1Motion.cpp
// (position and speed), Form1Dosing.cpp (bubbles and the stopwatch) and
// Form1Logs.cpp (the two logs).
#include "dosalix/Form1.h"

#include "common/controls.h"
#include "common/screenfit.h"
#include "common/textforms.h"
#include "dosalix/indicatorbox.h"
#include "dosalix/syringe.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>

namespace dosalix {

using ui::button;
using ui::checkBox;
using ui::frame;
using ui::label;
using ui::make;
using ui::px;

Form1::Form1(serial::PortFactory &ports, lab::Clock &clock, Sleeper &sleeper,
             QWidget *parent)
    : Form1(ports, clock, sleeper, lab::QtTimerSource::instance(), parent) {}

Form1::Form1(serial::PortFactory &ports, lab::Clock &clock, Sleeper &sleeper,
             lab::TimerSource &timers, QWidget *parent)
    : QMainWindow(parent), timers_(timers), ports_(ports), clock_(clock),
      sleeper_(sleeper) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  messageBox = [this](const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("dosalix"), text,
                    QMessageBox::Ok, this);
    box.exec();
  };
  askYesNo = [this](const QString &text) {
    return QMessageBox::question(this, QStringLiteral("dosalix"), text) ==
           QMessageBox::Yes;
  };
  saveFileDialog = [this](const QString &filter) {
    return defaultSaveFileDialog(filter);
  };
  buildControls();
  connectHandlers();
  Form_Load();
}

Form1::~Form1() { shutDown(); }

QString Form1::defaultSaveFileDialog(const QString &filter) {
  // The dialog asks nothing about an existing name: the log's own question
  // covers every kind of it, links included, and only once.
  return QFileDialog::getSaveFileName(this, QString(), QString(), filter,
                                      nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

void Form1::buildControls() {
  client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setMinimumSize(px(13455), px(7065));
  // On a screen too small for it the client scrolls, so "End" stays
  // reachable.
  setCentralWidget(new ui::ScrollingClient(client));

  // Position
  Frame2 = frame(client, QStringLiteral("Frame2"), QStringLiteral("Position"),
                 8, 8, 290, 230);
  Label4 =
      label(Frame2, QStringLiteral("Label4"), QStringLiteral("in ABS"), 10, 22);
  Label5 =
      label(Frame2, QStringLiteral("Label5"), QStringLiteral("in mm"), 110, 22);
  Label9 = label(Frame2, QStringLiteral("Label9"), QStringLiteral("in µl"), 200,
                 22, 80);
  Text4 = make<QLineEdit>(Frame2, QStringLiteral("Text4"), 10, 44, 92, 24);
  Text3 = make<QLineEdit>(Frame2, QStringLiteral("Text3"), 110, 44, 80, 24);
  Label1 =
      label(Frame2, QStringLiteral("Label1"), QStringLiteral("Label1"), 10, 78);
  Label2 = label(Frame2, QStringLiteral("Label2"), QStringLiteral("Label2"),
                 110, 78, 80);
  Label18 = label(Frame2, QStringLiteral("Label18"), QStringLiteral("Label18"),
                  200, 78, 80);
  Command1 = button(Frame2, QStringLiteral("Command1"),
                    QStringLiteral("Setzen"), 10, 110, 92, 30);
  Label15 = label(Frame2, QStringLiteral("Label15"), QStringLiteral("max"), 10,
                  190, 40);
  Label16 = label(Frame2, QStringLiteral("Label16"), QStringLiteral("2150000"),
                  54, 190, 70);
  Label17 = label(Frame2, QStringLiteral("Label17"), QStringLiteral("58,5"),
                  130, 190, 60);

  // Speed
  Geschwindigkeit = frame(client, QStringLiteral("Geschwindigkeit"),
                          QStringLiteral("Geschwindigkeit"), 306, 8, 300, 230);
  Label8 = label(Geschwindigkeit, QStringLiteral("Label8"),
                 QStringLiteral("Speed"), 10, 24, 50);
  Text1 =
      make<QLineEdit>(Geschwindigkeit, QStringLiteral("Text1"), 64, 22, 92, 24);
  Text1->setText(QStringLiteral("Text1"));
  VScroll1 = make<QScrollBar>(Geschwindigkeit, QStringLiteral("VScroll1"), 272,
                              20, 18, 200);
  VScroll1->setOrientation(Qt::Vertical);
  VScroll1->setRange(0, 2000);
  VScroll1->setSingleStep(1);
  VScroll1->setPageStep(100);
  VScroll1->setValue(200);
  // Its change comes once a drag of the thumb ends, not for every value
  // the thumb passes: a drag sends one speed frame.
  VScroll1->setTracking(false);
  Label13 = label(Geschwindigkeit, QStringLiteral("Label13"),
                  QStringLiteral("in ABS"), 10, 56, 70);
  Label11 = label(Geschwindigkeit, QStringLiteral("Label11"),
                  QStringLiteral("Label11"), 90, 56);
  Label14 = label(Geschwindigkeit, QStringLiteral("Label14"),
                  QStringLiteral("in mm/s"), 10, 80, 70);
  Label12 = label(Geschwindigkeit, QStringLiteral("Label12"),
                  QStringLiteral("Label12"), 90, 80);
  Label21 = label(Geschwindigkeit, QStringLiteral("Label21"),
                  QStringLiteral("in µl/s"), 10, 104, 70);
  Label20 = label(Geschwindigkeit, QStringLiteral("Label20"),
                  QStringLiteral("Label20"), 90, 104);
  drveout = button(Geschwindigkeit, QStringLiteral("drveout"),
                   QStringLiteral("Aufziehen/Laden"), 10, 136, 124, 30);
  drivein = button(Geschwindigkeit, QStringLiteral("drivein"),
                   QStringLiteral("Spritzen/Entladen"), 138, 136, 126, 30);
  StopBtn = button(Geschwindigkeit, QStringLiteral("StopBtn"),
                   QStringLiteral("Stop"), 10, 174, 254, 44);

  // Acceleration
  Frame4 = frame(client, QStringLiteral("Frame4"),
                 QStringLiteral(" Beschleunigung"), 614, 8, 275, 56);
  Label24 = label(Frame4, QStringLiteral("Label24"), QStringLiteral("Label24"),
                  10, 24, 150);

  // Reply fields
  Frame1 = frame(client, QStringLiteral("Frame1"), QStringLiteral("Status"),
                 614, 70, 275, 168);
  const std::array<QString, 5> fieldNames = {
      QStringLiteral("Host"), QStringLiteral("Target"),
      QStringLiteral("Status"), QStringLiteral("Command"),
      QStringLiteral("Value")};
  for (int i = 0; i < 5; ++i) {
    const int y = 22 + i * 28;
    Label7[static_cast<std::size_t>(i)] =
        label(Frame1, QStringLiteral("Label7(%1)").arg(i),
              fieldNames[static_cast<std::size_t>(i)], 10, y, 80);
    Label6[static_cast<std::size_t>(i + 1)] =
        label(Frame1, QStringLiteral("Label6(%1)").arg(i + 1),
              QStringLiteral("Label6"), 95, y, 170);
  }

  // Stopwatch
  FrameStopuhr = frame(client, QStringLiteral("FrameStopuhr"),
                       QStringLiteral("Stopuhr"), 8, 246, 290, 110);
  CommandStartStop = button(FrameStopuhr, QStringLiteral("CommandStartStop"),
                            QStringLiteral("Start/Stop"), 10, 22, 92, 30);
  CommandReset = button(FrameStopuhr, QStringLiteral("CommandReset"),
                        QStringLiteral("Reset"), 108, 22, 80, 30);
  LabelZeit = label(FrameStopuhr, QStringLiteral("LabelZeit"),
                    QStringLiteral("0"), 10, 66, 120, 24);
  Label22 = label(FrameStopuhr, QStringLiteral("Label22"),
                  QStringLiteral("in ms"), 136, 66, 60, 24);

  // Bubble
  Frame3 = frame(client, QStringLiteral("Frame3"), QStringLiteral("Blase"), 306,
                 246, 300, 110);
  Blase = button(Frame3, QStringLiteral("Blase"), QStringLiteral("Los"), 10, 22,
                 70, 30);
  Command2 = button(Frame3, QStringLiteral("Command2"), QStringLiteral("Oben"),
                    86, 22, 70, 30);
  Text2 = make<QLineEdit>(Frame3, QStringLiteral("Text2"), 164, 25, 60, 24);
  Text2->setText(QStringLiteral("2"));
  Label3 = label(Frame3, QStringLiteral("Label3"), QStringLiteral("in µl"), 230,
                 27, 60);
  Label10 = label(Frame3, QStringLiteral("Label10"),
                  QStringLiteral("Summe Blasen in µl"), 10, 66, 150);
  Label19 = label(Frame3, QStringLiteral("Label19"), QStringLiteral("Label19"),
                  164, 66, 120);

  // Window
  TextTyp =
      make<QLineEdit>(client, QStringLiteral("TextTyp"), 614, 250, 275, 24);
  Command5 = button(client, QStringLiteral("Command5"),
                    QStringLiteral("Command5"), 614, 282, 100, 30);
  // Check boxes in graphical style: coloured buttons, pressed while ticked.
  CheckReached = make<IndicatorBox>(client, QStringLiteral("CheckReached"), 614,
                                    320, 130, 28);
  CheckReached->setText(QStringLiteral("Erreicht?"));
  CheckLOW_end = make<IndicatorBox>(client, QStringLiteral("CheckLOW_end"), 750,
                                    320, 139, 28);
  CheckLOW_end->setText(QStringLiteral("Spritze unten"));
  for (QCheckBox *c : {CheckReached, CheckLOW_end}) {
    c->setEnabled(false); // set by the station only
    showIndicator(c, false);
  }
  const std::array<QCheckBox **, 4> checks = {&Check1, &Check2, &Check3,
                                              &Check4};
  for (int i = 0; i < 4; ++i)
    *checks[static_cast<std::size_t>(i)] =
        checkBox(client, QStringLiteral("Check%1").arg(i + 1),
                 QStringLiteral("Check%1").arg(i + 1), 8 + i * 96, 372, 90, 24);
  Label23 = label(client, QStringLiteral("Label23"), QStringLiteral("Label23"),
                  400, 372, 80, 24);
  Ende = button(client, QStringLiteral("Ende"), QStringLiteral("End"), 780, 420,
                109, 40);

  // The two logs are opened and closed from this menu.
  mnuProtokoll = menuBar()->addMenu(QStringLiteral("&Protokoll"));
  mnuProtokoll->setObjectName(QStringLiteral("mnuProtokoll"));
  mnuPositionsLogOeffnen =
      mnuProtokoll->addAction(QStringLiteral("Positionslog öffnen..."));
  mnuPositionsLogOeffnen->setObjectName(
      QStringLiteral("mnuPositionsLogOeffnen"));
  mnuPositionsLogSchliessen =
      mnuProtokoll->addAction(QStringLiteral("Positionslog schließen"));
  mnuPositionsLogSchliessen->setObjectName(
      QStringLiteral("mnuPositionsLogSchliessen"));
  mnuProtokoll->addSeparator();
  mnuBlasenLogOeffnen =
      mnuProtokoll->addAction(QStringLiteral("Blasenlog Spritze.txt öffnen"));
  mnuBlasenLogOeffnen->setObjectName(QStringLiteral("mnuBlasenLogOeffnen"));
  mnuBlasenLogSchliessen =
      mnuProtokoll->addAction(QStringLiteral("Blasenlog schließen"));
  mnuBlasenLogSchliessen->setObjectName(
      QStringLiteral("mnuBlasenLogSchliessen"));

  mnuEinstellungen = menuBar()->addMenu(QStringLiteral("&Einstellungen"));
  mnuEinstellungen->setObjectName(QStringLiteral("mnuEinstellungen"));
  mnuSchnittstellen =
      mnuEinstellungen->addAction(QStringLiteral("Schnittstellen\u2026"));
  mnuSchnittstellen->setObjectName(QStringLiteral("mnuSchnittstellen"));

  lblLogStatus = new QLabel(this);
  lblLogStatus->setObjectName(QStringLiteral("lblLogStatus"));
  statusBar()->addPermanentWidget(lblLogStatus);
  lblPortStatus = new QLabel(this);
  lblPortStatus->setObjectName(QStringLiteral("lblPortStatus"));
  statusBar()->addPermanentWidget(lblPortStatus);

  TMCL3 = ports_.create(this);
  TMCL3->setObjectName(QStringLiteral("TMCL3"));
  // The ring line and the CTS display are this window's line diagnostics.
  TMCL3->setModemLineEvents(true);
  TMCL3->setInstrument(QStringLiteral("Spritzenpumpe"),
                       QStringLiteral("TMCL-Schrittmotormodul"));

  const std::array<std::pair<lab::Timer *, int>, 4> timers = {
      {{&Timer1, 500}, {&Timer2, 500}, {&Timer5, 200}, {&TimerStopUhr, 50}}};
  const std::array<const char *, 4> timerNames = {"Timer1", "Timer2", "Timer5",
                                                  "TimerStopUhr"};
  for (std::size_t i = 0; i < timers.size(); ++i) {
    timers[i].first->setObjectName(QString::fromLatin1(timerNames[i]));
    timers[i].first->setInterval(timers[i].second);
  }
  showLogStatus();
}

void Form1::connectHandlers() {
  connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
  connect(Text3, &QLineEdit::textChanged, this, &Form1::Text3_Change);
  connect(Text4, &QLineEdit::textChanged, this, &Form1::Text4_Change);
  connect(Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
  connect(VScroll1, &QScrollBar::valueChanged, this, &Form1::VScroll1_Change);
  connect(drivein, &QPushButton::clicked, this, &Form1::drivein_Click);
  connect(drveout, &QPushButton::clicked, this, &Form1::drveout_Click);
  connect(StopBtn, &QPushButton::clicked, this, &Form1::StopBtn_Click);
  connect(Ende, &QPushButton::clicked, this, &Form1::Ende_Click);
  connect(Blase, &QPushButton::clicked, this, &Form1::Blase_Click);
  connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
  connect(CommandStartStop, &QPushButton::clicked, this,
          &Form1::CommandStartStop_Click);
  connect(CommandReset, &QPushButton::clicked, this,
          &Form1::CommandReset_Click);
  connect(Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
  connect(Check3, &QCheckBox::clicked, this, &Form1::Check3_Click);
  connect(Check4, &QCheckBox::clicked, this, &Form1::Check4_Click);

  connect(&Timer1, &lab::Timer::timeout, this, &Form1::Timer1_Timer);
  connect(&Timer2, &lab::Timer::timeout, this, &Form1::Timer2_Timer);
  connect(&Timer5, &lab::Timer::timeout, this, &Form1::Timer5_Timer);
  connect(&TimerStopUhr, &lab::Timer::timeout, this,
          &Form1::TimerStopUhr_Timer);

  connect(TMCL3, &serial::CommPort::OnComm, this, &Form1::TMCL3_OnComm);

  connect(mnuPositionsLogOeffnen, &QAction::triggered, this,
          &Form1::PositionsLogOeffnen);
  connect(mnuPositionsLogSchliessen, &QAction::triggered, this,
          &Form1::PositionsLogSchliessen);
  connect(mnuBlasenLogOeffnen, &QAction::triggered, this,
          &Form1::BlasenLogOeffnen);
  connect(mnuBlasenLogSchliessen, &QAction::triggered, this,
          &Form1::BlasenLogSchliessen);
  connect(mnuSchnittstellen, &QAction::triggered, this,
          &Form1::mnuSchnittstellen_Click);
  askPortAssignment = serial::askAndAssignPorts;
}

void Form1::Form_Load() {
  // 1. The command names for the reply display.
  for (int i = 1; i <= 6; ++i)
    CmdName[static_cast<std::size_t>(i)] = tmcl::commandName(i);

  // 2. The module link; it is closed here, so inverting opens it.
  tmcl::openModuleLink(*TMCL3);
  showPortStatus();

  // 3. Raises Text1's change: Speed, the speed frame and the speed labels.
  Text1->setText(QStringLiteral("200"));

  // 4. The stroke in steps and in mm.
  Label16->setText(QStringLiteral("230000"));
  Label17->setText(lab::generalNumber(
      lab::roundHalfEven(stepsToMm(lab::leadingNumber(Label16->text())), 1)));

  // 5. The stopwatch from zero.
  resetStopwatch();

  // 6. Shows in Label24 what the reply record holds now.
  Schritt(tmcl::GetAxisParameter, tmcl::MaxAcceleration, 0, 0);

  Timer1.start();
  Timer5.start();
  TimerStopUhr.start();
}

void Form1::Ende_Click() {
  if (ended_)
    return;
  Schritt(tmcl::MotorStop, 0, 0, 0);
  PositionsLogSchliessen();
  BlasenLogSchliessen();
  shutDown();
  ended_ = true;
  emit ended();
  close();
}

void Form1::closeEvent(QCloseEvent *event) {
  // The close box ends the station the way "End" does: the motor stops
  // and both logs are closed.
  if (!ended_)
    Ende_Click();
  event->accept();
}

void Form1::keyPressEvent(QKeyEvent *event) {
  // Only keys for the window itself count, not those a control let pass.
  QWidget *focus = QApplication::focusWidget();
  if (!event->text().isEmpty() &&
      (focus == nullptr || focus == this || focus == client)) {
    Form_KeyPress(event->text().at(0).unicode());
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void Form1::Form_KeyPress(int key) {
  if (key == '#')
    messageBox(QStringLiteral("Hallo"));
}

void Form1::shutDown() {
  if (shutDown_)
    return;
  shutDown_ = true;
  for (lab::Timer *t : {&Timer1, &Timer2, &Timer5, &TimerStopUhr})
    t->stop();
  if (TMCL3) {
    TMCL3->disconnect(this);
    // The last frame (the motor stop of "End") must reach the module
    // before the program lets go of the port.
    tmcl::drainOutput(*TMCL3);
  }
}

} // namespace dosalix
