#include "kalvostation/Kalvora.h"

#include "common/colour.h"
#include "common/controls.h"
#include "common/logging.h"
#include "common/screenfit.h"
#include "common/textforms.h"
#include "kalvostation/links/hnp.h"
#include "kalvostation/repaintpacer.h"
#include "kalvostation/stationsettings.h"
#include "serial/portmap.h"
#include "serial/portstatus.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>

namespace {

using ui::make;
using ui::px;

QLabel *label(QWidget *parent, const QString &name, const QString &caption,
              int x, int y, int w, int h) {
  return ui::label(parent, name, caption, x, y, w, h);
}

// Frames are placed in the design's twips.
QGroupBox *frame(QWidget *parent, const char *name, const QString &caption,
                 int x, int y, int w, int h) {
  return ui::frame(parent, QString::fromLatin1(name), caption, px(x), px(y),
                   px(w), px(h));
}

// Set once the window is built, so that a new value costs only its own
// caption's repaint:
// - every caption keeps the place and size the design gives it; held at
//   that size, a new value asks its frame for no layout pass, which would
//   cost an extra round of the event loop for every answer;
// - a frame that lies over nothing else fills its own background, as the
//   platform's windowed frames do, so the client area under it is not
//   painted again too.
void keepCaptionsCheap(QWidget *client) {
  for (QLabel *l : client->findChildren<QLabel *>())
    l->setFixedSize(l->size());
  const QList<QObject *> &stack = client->children(); // bottom first
  for (qsizetype i = 0; i < stack.size(); ++i) {
    auto *f = qobject_cast<QGroupBox *>(stack[i]);
    if (!f || f->autoFillBackground())
      continue;
    const auto covers = [f](QObject *o) {
      auto *w = qobject_cast<QWidget *>(o);
      return w && !w->isWindow() && w->geometry().intersects(f->geometry());
    };
    if (std::none_of(stack.begin(), stack.begin() + i, covers)) {
      f->setBackgroundRole(QPalette::Window);
      f->setAutoFillBackground(true);
    }
  }
}

void paint(QLabel *l, lab::Colour background,
           std::optional<lab::Colour> text = std::nullopt) {
  QPalette p = l->palette();
  p.setColor(QPalette::Window, lab::toQColor(background));
  if (text)
    p.setColor(QPalette::WindowText, lab::toQColor(*text));
  l->setPalette(p);
  l->setAutoFillBackground(true);
}

// Greyed in the colour the style gives disabled text, so that it reads
// as "not current" in every theme; the text stays as it is.
void markStale(QLabel *l, bool stale) {
  l->setAutoFillBackground(false);
  if (!stale) {
    l->setPalette(QPalette()); // the inherited colours again
    return;
  }
  QPalette p;
  const QColor grey =
      l->palette().color(QPalette::Disabled, QPalette::WindowText);
  p.setColor(QPalette::Active, QPalette::WindowText, grey);
  p.setColor(QPalette::Inactive, QPalette::WindowText, grey);
  l->setPalette(p);
}

// A value whose sensor reports a fault instead of a reading: its own
// background, the text left as it is, so it reads neither as current nor
// as merely old.
constexpr lab::Colour FaultyBackground = lab::rgb(235, 190, 255);

void markFaulty(QLabel *l) {
  QPalette p;
  p.setColor(QPalette::Window, lab::toQColor(FaultyBackground));
  p.setColor(QPalette::WindowText, Qt::black);
  l->setPalette(p);
  l->setAutoFillBackground(true);
}

// A whole scan of the eight channels and the quiet tick takes 900 ms.
constexpr qint64 ChannelScanMs = 1000;

// How a value caption is marked.
enum CaptionLook { PlainLook = 0, StaleLook = 1, FaultyLook = 2 };

Q_LOGGING_CATEGORY(lcSensor, "labsuite.sensor", QtWarningMsg)

} // namespace

Kalvora::Kalvora(serial::PortFactory &ports, lab::Clock &clock, QWidget *parent)
    : Kalvora(ports, clock, lab::QtTimerSource::instance(), parent) {}

Kalvora::Kalvora(serial::PortFactory &ports, lab::Clock &clock,
                 lab::TimerSource &timers, QWidget *parent)
    : QMainWindow(parent), timers_(timers), ports_(ports), clock_(clock) {
  setObjectName(QStringLiteral("Kalvora"));
  setWindowTitle(QStringLiteral("Isobuten/2-Buten Alkylierung"));
  buildControls();
  buildLogViewAction();
  buildAlarms();
  buildRecordLog();
  connectHandlers();
  Form_Load();
}

Kalvora::~Kalvora() { shutDown(); }

void Kalvora::buildControls() {
  client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  // The design size was the outer size of a maximised window; the client
  // area gets the room every frame needs.
  client->setMinimumSize(px(14415), px(13050));
  // On a screen too small for it the client scrolls.
  setCentralWidget(new ui::ScrollingClient(client));

  mnuFile = menuBar()->addMenu(QStringLiteral("&Datei"));
  mnuFile->setObjectName(QStringLiteral("mnuFile"));
  mnuOpen = mnuFile->addAction(QStringLiteral("Öffnen"));
  mnuOpen->setObjectName(QStringLiteral("mnuOpen"));
  mnuClose = mnuFile->addAction(QStringLiteral("Schließen"));
  mnuClose->setObjectName(QStringLiteral("mnuClose"));
  mnuSchnittstellen =
      mnuFile->addAction(QStringLiteral("Schnittstellen\u2026"));
  mnuSchnittstellen->setObjectName(QStringLiteral("mnuSchnittstellen"));
  mnuFile->addSeparator();
  mnuEnd = mnuFile->addAction(QStringLiteral("Ende"));
  mnuEnd->setObjectName(QStringLiteral("mnuEnd"));

  // Pump group; the flow meter's frame sits inside it.
  FramePumpe = frame(client, "FramePumpe", QStringLiteral("Pumpe"), 4920, 120,
                     9255, 2175);
  Label_Drehzahl = label(FramePumpe, QStringLiteral("Label_Drehzahl"),
                         QStringLiteral("Drehzahl [1/min]"), 8, 20, 120, 20);
  lbl_Drehzahl_Ist = label(FramePumpe, QStringLiteral("lbl_Drehzahl_Ist"),
                           QStringLiteral("lbl_Drehzahl_Ist"), 132, 20, 70, 20);
  lbl_Drehzahl_Soll =
      label(FramePumpe, QStringLiteral("lbl_Drehzahl_Soll"),
            QStringLiteral("lbl_Drehzahl_Soll"), 206, 20, 70, 20);
  Label_Motorstrom = label(FramePumpe, QStringLiteral("Label_Motorstrom"),
                           QStringLiteral("Motorstrom [mA]"), 8, 44, 120, 20);
  lbl_Stromaufnahme_pumpe =
      label(FramePumpe, QStringLiteral("lbl_Stromaufnahme_pumpe"),
            QStringLiteral("lbl_Stromaufnahme_pumpe"), 132, 44, 70, 20);
  LabelHNP = label(FramePumpe, QStringLiteral("LabelHNP"),
                   QStringLiteral("Ist "), 280, 16, 136, 52);
  LabelHNP->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Text1 = make<QLineEdit>(FramePumpe, QStringLiteral("Text1"), 8, 74, 190, 24);
  Text1->setText(QStringLiteral("Text1"));
  Command1 = make<QPushButton>(FramePumpe, QStringLiteral("Command1"), 204, 74,
                               80, 24);
  Command1->setText(QStringLiteral("Command"));
  Command2 =
      make<QPushButton>(FramePumpe, QStringLiteral("Command2"), 8, 106, 80, 28);
  Command2->setText(QStringLiteral("Rampe"));
  CheckBack = make<QCheckBox>(FramePumpe, QStringLiteral("CheckBack"), 96, 106,
                              110, 28);
  CheckBack->setText(QStringLiteral("Rückwärts?"));

  Frame1 = frame(FramePumpe, "Frame1", QStringLiteral("CORI"), 6360, 360, 2775,
                 1695);
  // Both labels of the flow meter were designed with the caption "Label20".
  lbl_CORI = label(Frame1, QStringLiteral("lbl_CORI"),
                   QStringLiteral("Label20"), 8, 22, 169, 26);
  Label20 = label(Frame1, QStringLiteral("Label20"), QStringLiteral("Label20"),
                  8, 52, 169, 54);
  Label20->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Balance
  FrameWaage = frame(client, "FrameWaage", QStringLiteral("Waage"), 9360, 2400,
                     4815, 1815);
  btn_Tara =
      make<QPushButton>(FrameWaage, QStringLiteral("btn_Tara"), 8, 20, 70, 28);
  btn_Tara->setText(QStringLiteral("Tara"));
  waageStable = make<QCheckBox>(FrameWaage, QStringLiteral("waageStable"), 90,
                                20, 90, 28);
  waageStable->setText(QStringLiteral("Stabil"));
  waageStable->setEnabled(false); // set by the station only
  lbl_Masse = label(FrameWaage, QStringLiteral("lbl_Masse"),
                    QStringLiteral("Masse [g]"), 8, 56, 130, 20);
  WaageWert = label(FrameWaage, QStringLiteral("WaageWert"),
                    QStringLiteral("WaageWert"), 140, 56, 170, 20);
  lbl_Massenstrom = label(FrameWaage, QStringLiteral("lbl_Massenstrom"),
                          QStringLiteral("Massenstrom [mg/s]"), 8, 84, 130, 20);
  LabelMassenstrom =
      label(FrameWaage, QStringLiteral("LabelMassenstrom"),
            QStringLiteral("LabelMassenstrom"), 140, 84, 170, 20);

  // Pressure
  FrameDruck = frame(client, "FrameDruck", QStringLiteral("Druck in bar"), 9360,
                     4200, 4215, 2775);
  Label17 = label(FrameDruck, QStringLiteral("Label17"),
                  QStringLiteral("S:Reaktor"), 8, 24, 100, 20);
  lbl_Pges = label(FrameDruck, QStringLiteral("lbl_Pges"),
                   QStringLiteral("lbl_Pges"), 112, 24, 160, 20);
  // Boxes for the operator's notes of the feed, reactor and product
  // pressures; the station does not fill them.
  const std::array<QString, 3> pressureNames = {QStringLiteral("Vorlage"),
                                                QStringLiteral("Reaktor"),
                                                QStringLiteral("Produkt")};
  for (int i = 0; i < 3; ++i) {
    const int y = 56 + i * 32;
    label(FrameDruck, QStringLiteral("LabelDruck(%1)").arg(i), pressureNames[i],
          8, y + 2, 100, 20);
    TextDruck[i] = make<QLineEdit>(
        FrameDruck, QStringLiteral("TextDruck(%1)").arg(i), 112, y, 160, 24);
  }

  // Temperatures, top to bottom.
  FrameTemp = frame(client, "FrameTemp", QStringLiteral("Temperaturen in °C"),
                    9480, 8160, 3135, 4215);
  const std::array<std::pair<const char *, QString>, 8> names = {{
      {"Label_S_Reaktor", QStringLiteral("S:Reaktor")},
      {"Label_Edukt", QStringLiteral("Edukt")},
      {"Label_Reaktor", QStringLiteral("Reaktor")},
      {"Label_Produkt", QStringLiteral("Produkt")},
      {"Label_K_ein", QStringLiteral("Kühlung-ein")},
      {"Label_K_aus", QStringLiteral("Kühlung-aus")},
      {"Label_Verdampfer", QStringLiteral("Verdampfer")},
      {"Label_Kupplung", QStringLiteral("Kupplung")},
  }};
  const std::array<QLabel **, 8> nameLabels = {
      &Label_S_Reaktor, &Label_Edukt, &Label_Reaktor,    &Label_Produkt,
      &Label_K_ein,     &Label_K_aus, &Label_Verdampfer, &Label_Kupplung};
  for (int i = 1; i <= 8; ++i) {
    const int y = 22 + (i - 1) * 31;
    *nameLabels[i - 1] =
        label(FrameTemp, QString::fromLatin1(names[i - 1].first),
              names[i - 1].second, 8, y, 100, 24);
    // Design captions: "Temperatur 2" .. "Temperatur 8", then "Temperatur 1".
    const int designNumber = i == 8 ? 1 : i + 1;
    lbl_Temperatur[i] = label(
        FrameTemp, QStringLiteral("lbl_Temperatur(%1)").arg(i),
        QStringLiteral("Temperatur %1").arg(designNumber), 112, y, 90, 24);
  }

  // Charts: the frames with their time labels and scroll bars; the chart
  // module places the pictures.
  Frame3 =
      frame(client, "Frame3", QStringLiteral("Anzeige"), 120, 2400, 9015, 5535);
  Frame2 = frame(client, "Frame2", QStringLiteral("Temperatur-Anzeige"), 240,
                 8040, 9015, 4935);
  Label_Graph1_TimeBegin =
      label(Frame3, QStringLiteral("Label_Graph1_TimeBegin"),
            QStringLiteral("TimeBegin"), 8, 344, 80, 18);
  Label_Graph2_TimeBegin =
      label(Frame2, QStringLiteral("Label_Graph2_TimeBegin"),
            QStringLiteral("TimeBegin"), 8, 300, 80, 18);
  VScroll1 =
      make<QScrollBar>(Frame3, QStringLiteral("VScroll1"), 578, 16, 17, 320);
  VScroll1->setOrientation(Qt::Vertical);
  VScroll1->setRange(10, 1000);
  VScroll1->setInvertedAppearance(true); // 1000 at the top
  HScroll1 =
      make<QScrollBar>(Frame3, QStringLiteral("HScroll1"), 300, 344, 270, 17);
  HScroll1->setOrientation(Qt::Horizontal);
  HScroll1->setRange(1, 500);
  VScroll2 =
      make<QScrollBar>(Frame2, QStringLiteral("VScroll2"), 578, 16, 17, 280);
  VScroll2->setOrientation(Qt::Vertical);
  VScroll2->setRange(1, 300);
  VScroll2->setInvertedAppearance(true); // 300 at the top
  HScroll2 =
      make<QScrollBar>(Frame2, QStringLiteral("HScroll2"), 300, 300, 270, 17);
  HScroll2->setOrientation(Qt::Horizontal);
  HScroll2->setRange(1, 500);
  // A scroll bar changes once a drag of its thumb ends, not for every value
  // the thumb passes (arrows, trough, keys and code change it at once).
  for (QScrollBar *bar : {VScroll1, HScroll1, VScroll2, HScroll2})
    bar->setTracking(false);

  Command3 = make<QPushButton>(client, QStringLiteral("Command3"), px(2760),
                               px(480), px(1215), px(495));
  Command3->setText(QStringLiteral("Grafik CLS"));

  buildChartControls();
  buildLinkControls();

  // One line for everything, over the whole width; a message of the
  // status bar becomes one of its parts instead of hiding the others.
  statusLine = new statusline::StatusLine(this);
  statusBar()->addPermanentWidget(statusLine, 1);
  statusLine->follow(statusBar());

  // Serial links, in the order start-up opens them.
  const auto link = [this](const char *name) {
    serial::CommPort *p = ports_.create(this);
    p->setObjectName(QString::fromLatin1(name));
    return p;
  };
  CommMSC1211 = link("CommMSC1211");
  CommWaage = link("CommWaage");
  CommADAM = link("CommADAM");
  CommCORI = link("CommCORI");
  CommHNP = link("CommHNP");

  const std::array<std::pair<lab::Timer *, int>, 7> timers = {{
      {&TimerADAM, 100},
      {&TimerHNP, 500},
      {&TimerCORI, 500},
      {&TimerMassenstrom, 5000},
      {&TimerRampe, 30000},
      {&TimerSaveMess, 500},
      {&Timer_Picture1, 0}, // the chart set-up gives it 100 ms
  }};
  const std::array<const char *, 7> timerNames = {
      "TimerADAM",  "TimerHNP",      "TimerCORI",     "TimerMassenstrom",
      "TimerRampe", "TimerSaveMess", "Timer_Picture1"};
  for (std::size_t i = 0; i < timers.size(); ++i) {
    timers[i].first->setObjectName(QString::fromLatin1(timerNames[i]));
    timers[i].first->setInterval(timers[i].second);
  }
}

void Kalvora::connectHandlers() {
  connect(mnuOpen, &QAction::triggered, this, &Kalvora::mnuOpen_Click);
  connect(mnuClose, &QAction::triggered, this, &Kalvora::mnuClose_Click);
  connect(mnuEnd, &QAction::triggered, this, &Kalvora::mnuEnd_Click);
  connect(mnuSchnittstellen, &QAction::triggered, this,
          &Kalvora::mnuSchnittstellen_Click);
  askPortAssignment = serial::askAndAssignPorts;

  connect(CommMSC1211, &serial::CommPort::OnComm, this,
          &Kalvora::CommMSC1211_OnComm);
  connect(CommWaage, &serial::CommPort::OnComm, this,
          &Kalvora::CommWaage_OnComm);
  connect(CommADAM, &serial::CommPort::OnComm, this, &Kalvora::CommADAM_OnComm);
  connect(CommCORI, &serial::CommPort::OnComm, this, &Kalvora::CommCORI_OnComm);
  connect(CommHNP, &serial::CommPort::OnComm, this, &Kalvora::CommHNP_OnComm);

  // A link whose cable was pulled and plugged back starts afresh.
  const std::array<std::pair<serial::CommPort *, Link>, 5> links_ = {{
      {CommMSC1211, Link::MSC1211},
      {CommWaage, Link::Waage},
      {CommADAM, Link::ADAM},
      {CommCORI, Link::CORI},
      {CommHNP, Link::HNP},
  }};
  for (const auto &[port, link] : links_) {
    connect(port, &serial::CommPort::connectionLost, this,
            &Kalvora::showPortStatus);
    connect(port, &serial::CommPort::reconnected, this,
            [this, link = link] { linkReconnected(link); });
  }

  connect(&TimerADAM, &lab::Timer::timeout, this, &Kalvora::TimerADAM_Timer);
  connect(&TimerHNP, &lab::Timer::timeout, this, &Kalvora::TimerHNP_Timer);
  connect(&TimerCORI, &lab::Timer::timeout, this, &Kalvora::TimerCORI_Timer);
  connect(&TimerMassenstrom, &lab::Timer::timeout, this,
          &Kalvora::TimerMassenstrom_Timer);
  connect(&TimerRampe, &lab::Timer::timeout, this, &Kalvora::TimerRampe_Timer);
  connect(&TimerSaveMess, &lab::Timer::timeout, this,
          &Kalvora::TimerSaveMess_Timer);
  connect(&Timer_Picture1, &lab::Timer::timeout, this,
          &Kalvora::Timer_Picture1_Timer);

  connect(Command1, &QPushButton::clicked, this, &Kalvora::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &Kalvora::Command2_Click);
  connect(btn_Tara, &QPushButton::clicked, this, &Kalvora::btn_Tara_Click);
  connect(CheckBack, &QCheckBox::toggled, this, &Kalvora::CheckBack_Click);
  connect(Command3, &QPushButton::clicked, this, &Kalvora::Command3_Click);
}

void Kalvora::openLink(serial::CommPort *port, int number, const char *settings,
                       const QString &instrument, const QString &model) {
  port->setCommPort(number);
  port->setInstrument(instrument, model);
  port->setSettings(QString::fromLatin1(settings));
  port->setRThreshold(1);
  port->setHandshaking(serial::comNone);
  // DTR and RTS up on every link but the balance, whose line-control flag
  // was clear in the original set-up.
  const bool raiseLines = port != CommWaage;
  port->setDTREnable(raiseLines);
  port->setRTSEnable(raiseLines);
  port->setPortOpen(true);
  for (Link link :
       {Link::MSC1211, Link::Waage, Link::ADAM, Link::CORI, Link::HNP})
    if (portOf(link) == port)
      freshness_[static_cast<std::size_t>(link)].portOpened(clock_.epochMs());
  if (port == CommADAM)
    for (links::Freshness &c : channelFreshness_)
      c.portOpened(clock_.epochMs());
}

void Kalvora::Form_Load() {
  // 1. The five links in their order.
  openLink(CommMSC1211, 8, "19200,n,8,1", QStringLiteral("Druckplatine"),
           QStringLiteral("MSC1211"));
  openLink(CommWaage, 7, "19200,n,8,1", QStringLiteral("Waage"));
  openLink(CommADAM, 1, "9600,n,8,1", QStringLiteral("Temperaturscanner"),
           QStringLiteral("ADAM-4000"));
  openLink(CommCORI, 4, "38400,n,8,1", QStringLiteral("Durchflussmesser"),
           QStringLiteral("Coriolis"));
  openLink(CommHNP, 3, "9600,n,8,1", QStringLiteral("Pumpe"),
           QStringLiteral("FAULHABER"));
  showPortStatus();

  // 2. The pump takes its speed from the serial line.
  if (CommHNP->portOpen())
    CommHNP->setOutput(links::hnp::SourceCommand);

  // 3. Start time of both charts.
  const QString now = lab::timeOfDayText(clock_.timeOfDay());
  Label_Graph1_TimeBegin->setText(now);
  Label_Graph2_TimeBegin->setText(now);

  // 4. Chart scroll bars.
  VScroll1->setValue(1000);
  HScroll1->setValue(1);
  VScroll2->setValue(100);
  HScroll2->setValue(1);

  // 5. No record open yet.
  mnuClose->setEnabled(false);

  // 6.
  RampenStufe = 0;

  // 7. Legend colours.
  using namespace lab::colours;
  paint(Label_S_Reaktor, Magenta);
  paint(Label_Edukt, Black, White);
  paint(Label_Reaktor, Blue, White);
  paint(Label_Produkt, Red);
  paint(Label_K_ein, Cyan);
  paint(Label_K_aus, Green);
  paint(Label_Verdampfer, Yellow);
  paint(Label_Drehzahl, Black, White);
  paint(Label_Motorstrom, Blue);

  // 8. Charts; their set-up starts Timer_Picture1.
  InitCharts();
  pacer_ = new kalvostation::RepaintPacer(this, Timer_Picture1.interval(), this,
                                          timers_);
  keepCaptionsCheap(client);

  // The polling timers are on from the window's creation; their first
  // ticks come once start-up has finished.
  TimerADAM.start();
  TimerHNP.start();
  TimerCORI.start();
  TimerMassenstrom.start();
}

void Kalvora::showPortStatus() {
  const serial::PortStatus status = serial::describeClosedPorts(
      {CommMSC1211, CommWaage, CommADAM, CommCORI, CommHNP});
  statusline::Part part;
  part.before = status.text;
  part.details = status.details;
  part.warning = true;
  statusLine->setPart(statusline::Slot::Ports, part);
  checkFreshness(); // a closed port leaves its values stale at once
}

void Kalvora::receive(serial::CommPort *port, QString &buffer,
                      links::LineEnd end, Link link) {
  if (port->commEvent() != serial::comEvReceive)
    return;
  const bool complete = links::appendChunk(buffer, port->input(), end);
  if (link == Link::CORI)
    Label20->setText(buffer); // the flow meter shows its raw text as it comes
  if (!complete)
    return;
  if (link == Link::MSC1211 && !HasAllMSC1211Fields(buffer)) {
    // A short board line is kept and the next text appended to it.
    links::dropOldestLines(buffer);
    return;
  }
  if (lineObserver)
    lineObserver(link, buffer);
  freshness_[static_cast<std::size_t>(link)].answered(clock_.epochMs());
  switch (link) {
  case Link::MSC1211:
    ParseMSC1211(buffer);
    break;
  case Link::Waage:
    ParseWaage(buffer);
    break;
  case Link::ADAM:
    ParseADAM(buffer);
    break;
  case Link::CORI:
    ParseCORI(buffer);
    break;
  case Link::HNP:
    ParseHNP(buffer);
    break;
  }
  checkFreshness(link);
  checkAlarms();
  emit lineParsed(link);
  buffer.clear();
}

serial::CommPort *Kalvora::portOf(Link link) const {
  switch (link) {
  case Link::MSC1211:
    return CommMSC1211;
  case Link::Waage:
    return CommWaage;
  case Link::ADAM:
    return CommADAM;
  case Link::CORI:
    return CommCORI;
  case Link::HNP:
    return CommHNP;
  }
  return nullptr;
}

bool Kalvora::isStale(Link link) const {
  return freshness_[static_cast<std::size_t>(link)].isStale();
}

std::optional<QDateTime> Kalvora::lastAnswer(Link link) const {
  const auto ms = freshness_[static_cast<std::size_t>(link)].lastAnswer();
  if (!ms)
    return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*ms);
}

void Kalvora::checkFreshness() {
  for (Link link :
       {Link::MSC1211, Link::Waage, Link::ADAM, Link::CORI, Link::HNP})
    evaluateFreshness(link);
  showSilentLinks();
}

void Kalvora::checkFreshness(Link link) {
  evaluateFreshness(link);
  showSilentLinks();
}

QList<QLabel *> Kalvora::valueCaptions(Link link) const {
  switch (link) {
  case Link::MSC1211:
    return {lbl_Pges};
  case Link::Waage:
    // The mass flow comes from the mass alone.
    return {WaageWert, LabelMassenstrom};
  case Link::ADAM:
    return {lbl_Temperatur.begin() + 1, lbl_Temperatur.end()};
  case Link::CORI:
    return {lbl_CORI, Label20};
  case Link::HNP:
    return {lbl_Drehzahl_Ist, lbl_Stromaufnahme_pumpe, LabelHNP};
  }
  return {};
}

void Kalvora::evaluateFreshness(Link link) {
  serial::CommPort *port = portOf(link);
  if (!port)
    return;
  const auto i = static_cast<std::size_t>(link);
  links::Freshness &f = freshness_[i];
  const bool changed = f.evaluate(clock_.epochMs(), port->portOpen());
  if (link == Link::ADAM)
    evaluateChannels();
  if (link == Link::HNP) {
    // A controller that was away (a pulled cable, a power cut) may have
    // lost its speed source: it takes it from the line again before the
    // next command reaches it.
    if (f.isStale())
      hnpSourceDue_ = true;
    else if (hnpSourceDue_ && port->portOpen()) {
      hnpSourceDue_ = false;
      port->setOutput(links::hnp::SourceCommand);
    }
  }
  showCaptionMarks(link);
  if (changed)
    emit staleChanged(link, f.isStale());
}

void Kalvora::evaluateChannels() {
  const qint64 now = clock_.epochMs();
  const links::Freshness &scanner = freshness_[std::size_t(Link::ADAM)];
  const bool scannerStale = scanner.isStale();
  // The others answered within one scan: only then is one channel's
  // silence its own, and not the start of the whole scanner's.
  const bool othersAnswer = scanner.silentMs(now) <= ChannelScanMs;
  for (int ch = 1; ch <= 8; ++ch) {
    links::Freshness &c = channelFreshness_[std::size_t(ch)];
    // While the scanner as a whole is silent its channels are told with
    // it; once it answers again each channel has its full time anew.
    if (scannerStale)
      c.portOpened(now);
    c.evaluate(now, true);
    bool stale = channelStale_[std::size_t(ch)];
    if (scannerStale || !c.isStale())
      stale = false;
    else if (othersAnswer)
      stale = true;
    if (stale == channelStale_[std::size_t(ch)])
      continue;
    channelStale_[std::size_t(ch)] = stale;
    const links::Fault silent{links::SensorFault::NoAnswer, {}};
    emit sensorFaultChanged(Link::ADAM, ch, faultSourceName(Link::ADAM, ch),
                            silent, stale);
  }
}

bool Kalvora::isChannelStale(int channel) const {
  return channel >= 1 && channel <= 8 &&
         channelStale_[static_cast<std::size_t>(channel)];
}

const links::Fault &Kalvora::temperatureFault(int channel) const {
  static const links::Fault none;
  if (channel < 1 || channel > 8)
    return none;
  return TemperaturFehler[static_cast<std::size_t>(channel)];
}

QString Kalvora::faultSourceName(Link link, int channel) const {
  const std::array<QLabel *, 9> names = {
      nullptr,       Label_S_Reaktor,  Label_Edukt,
      Label_Reaktor, Label_Produkt,    Label_K_ein,
      Label_K_aus,   Label_Verdampfer, Label_Kupplung};
  switch (link) {
  case Link::ADAM:
    if (channel >= 1 && channel <= 8)
      return QStringLiteral("Temperatur %1")
          .arg(names[static_cast<std::size_t>(channel)]->text());
    return QStringLiteral("Temperaturscanner");
  case Link::Waage:
    return QStringLiteral("Waage");
  case Link::CORI:
    return QStringLiteral("CORI");
  case Link::MSC1211:
    return QStringLiteral("Druck");
  case Link::HNP:
    return QStringLiteral("Pumpe");
  }
  return QString();
}

void Kalvora::markCaption(std::size_t index, QLabel *l, int look,
                          const QString &tip) {
  CaptionMark &m = captionMarks_[index];
  if (m.look != look) {
    m.look = look;
    if (look == FaultyLook)
      markFaulty(l);
    else
      markStale(l, look == StaleLook);
  }
  if (m.tip != tip) {
    m.tip = tip;
    l->setToolTip(tip);
  }
}

void Kalvora::showCaptionMarks(Link link) {
  const serial::CommPort *port = portOf(link);
  const links::Freshness &f = freshness_[static_cast<std::size_t>(link)];
  const qint64 now = clock_.epochMs();
  // The tooltip says since when; it changes with the state and the port.
  const QString staleTip = links::staleToolTip(f, port->portOpen(), now);
  const bool stale = f.isStale();
  // A stale value is grey whatever its last answer said; a fresh one
  // shows its fault, else nothing.
  const auto look = [&](const links::Fault &fault, bool ownSilence,
                        const QString &ownTip) -> std::pair<int, QString> {
    if (stale)
      return {StaleLook, staleTip};
    if (ownSilence)
      return {StaleLook, ownTip};
    if (fault)
      return {FaultyLook, links::faultToolTip(fault)};
    return {PlainLook, QString()};
  };
  const links::Fault none;
  std::size_t first = 0;
  switch (link) {
  case Link::MSC1211:
    first = 0;
    break;
  case Link::Waage:
    first = 1;
    break;
  case Link::ADAM:
    first = 3;
    break;
  case Link::CORI:
    first = 11;
    break;
  case Link::HNP:
    first = 13;
    break;
  }
  const QList<QLabel *> captions = valueCaptions(link);
  for (qsizetype k = 0; k < captions.size(); ++k) {
    std::pair<int, QString> m;
    if (link == Link::ADAM) {
      const auto ch = static_cast<std::size_t>(k + 1);
      // A silent channel's tooltip is made only while it is silent.
      m = look(TemperaturFehler[ch], channelStale_[ch],
               channelStale_[ch] && !stale
                   ? links::channelSilentToolTip(static_cast<int>(ch) - 1,
                                                 channelFreshness_[ch], now)
                   : QString());
    } else if (link == Link::Waage) {
      m = look(WaageFehler, false, QString());
    } else if (link == Link::CORI && k == 0) {
      m = look(CoriFehler, false, QString());
    } else {
      m = look(none, false, QString());
    }
    markCaption(first + static_cast<std::size_t>(k), captions[k], m.first,
                m.second);
  }
}

void Kalvora::setFault(links::Fault &held, const links::Fault &now, Link link,
                       int channel) {
  if (held == now)
    return;
  const links::Fault was = held;
  held = now;
  const QString name = faultSourceName(link, channel);
  if (was)
    emit sensorFaultChanged(link, channel, name, was, false);
  if (now) {
    qCWarning(lcSensor).noquote()
        << QStringLiteral("%1: %2").arg(name, links::faultToolTip(now));
    emit sensorFaultChanged(link, channel, name, now, true);
  } else {
    qCWarning(lcSensor).noquote()
        << QStringLiteral("%1: wieder Messwerte").arg(name);
  }
  showCaptionMarks(link);
  showFaults();
}

void Kalvora::showFaults() {
  QStringList texts, details;
  const auto add = [&](const links::Fault &f, Link link, int channel) {
    if (!f)
      return;
    const QString name = faultSourceName(link, channel);
    texts << QStringLiteral("%1: %2").arg(name, links::faultName(f));
    details << QStringLiteral("%1: %2").arg(name, links::faultToolTip(f));
  };
  for (int ch = 1; ch <= 8; ++ch)
    add(TemperaturFehler[static_cast<std::size_t>(ch)], Link::ADAM, ch);
  add(WaageFehler, Link::Waage, 0);
  add(CoriFehler, Link::CORI, 0);
  statusline::Part part;
  part.before = texts.join(QStringLiteral(", "));
  part.details = details.join(QLatin1Char('\n'));
  part.warning = true;
  statusLine->setPart(statusline::Slot::Faults, part);
}

void Kalvora::showSilentLinks() {
  const qint64 now = clock_.epochMs();
  QStringList texts, details;
  for (Link link :
       {Link::MSC1211, Link::Waage, Link::ADAM, Link::CORI, Link::HNP}) {
    const serial::CommPort *port = portOf(link);
    const links::Freshness &f = freshness_[static_cast<std::size_t>(link)];
    const QString text =
        links::silentStatusText(port->instrument(), f, port->portOpen(), now);
    if (text.isEmpty())
      continue;
    texts << text;
    details << QStringLiteral("%1: %2").arg(
        port->portLabel(), links::staleToolTip(f, port->portOpen(), now));
  }
  for (int ch = 1; ch <= 8; ++ch) {
    if (!channelStale_[static_cast<std::size_t>(ch)])
      continue;
    const links::Freshness &c = channelFreshness_[static_cast<std::size_t>(ch)];
    texts << links::channelSilentStatusText(faultSourceName(Link::ADAM, ch),
                                            ch - 1, c, now);
    details << QStringLiteral("%1: %2").arg(
        CommADAM->portLabel(), links::channelSilentToolTip(ch - 1, c, now));
  }
  statusline::Part part;
  part.before = texts.join(QStringLiteral(", "));
  part.details = details.join(QLatin1Char('\n'));
  part.warning = true;
  // Laid out again only when a text changes: once a second at most.
  statusLine->setPart(statusline::Slot::Silent, part);
}

void Kalvora::linkReconnected(Link link) {
  // The part of a line that came before the cable was pulled can never
  // complete: joined to what comes now it would show a value the
  // instrument never sent.
  switch (link) {
  case Link::MSC1211:
    RxMSC1211.clear();
    break;
  case Link::Waage:
    RxWaage.clear();
    break;
  case Link::ADAM:
    RxADAM.clear();
    break;
  case Link::CORI:
    RxCORI.clear();
    break;
  case Link::HNP:
    RxHNP.clear();
    HnpAnswersDue = 0; // the answers of the last poll are lost
    break;
  }
  freshness_[static_cast<std::size_t>(link)].portOpened(clock_.epochMs());
  if (link == Link::ADAM)
    for (links::Freshness &c : channelFreshness_)
      c.portOpened(clock_.epochMs());
  showPortStatus();
}

void Kalvora::CommMSC1211_OnComm() {
  receive(CommMSC1211, RxMSC1211, links::LineEnd::CRLF, Link::MSC1211);
}
void Kalvora::CommWaage_OnComm() {
  receive(CommWaage, RxWaage, links::LineEnd::CRLF, Link::Waage);
}
void Kalvora::CommADAM_OnComm() {
  receive(CommADAM, RxADAM, links::LineEnd::CR, Link::ADAM);
}
void Kalvora::CommCORI_OnComm() {
  receive(CommCORI, RxCORI, links::LineEnd::CRLF, Link::CORI);
}
void Kalvora::CommHNP_OnComm() {
  receive(CommHNP, RxHNP, links::LineEnd::CRLF, Link::HNP);
}

QList<serial::CommPort *> Kalvora::links() const {
  return {CommMSC1211, CommWaage, CommADAM, CommCORI, CommHNP};
}

void Kalvora::mnuSchnittstellen_Click() {
  if (ended_ || !askPortAssignment)
    return;
  const auto result = askPortAssignment(links(), this);
  if (result) {
    const std::array<std::pair<serial::CommPort *, Link>, 5> byPort = {{
        {CommMSC1211, Link::MSC1211},
        {CommWaage, Link::Waage},
        {CommADAM, Link::ADAM},
        {CommCORI, Link::CORI},
        {CommHNP, Link::HNP},
    }};
    // A pump on a link opened anew takes its speed from the line again,
    // once, with the first look at the links.
    if (result->reopened.contains(CommHNP))
      hnpSourceDue_ = true;
    for (serial::CommPort *p : result->reopened) {
      // A fresh line, as after a replug.
      for (const auto &[port, link] : byPort)
        if (port == p)
          linkReconnected(link);
    }
  }
  showPortStatus();
}

namespace {
const QString LogFolderKey = QStringLiteral("Messprotokoll/Ordner");

} // namespace

// One setting into kalvostation.conf. A file that refuses it keeps what
// it held; the program log and the status line say so (the line until a
// setting is saved again), and the station goes on without it.
void Kalvora::keepStationSetting(const QString &key, const QString &value) {
  QString problem;
  if (kalvostation::writeStationSetting(kalvostation::stationSettingsPath(),
                                        key, value, &problem)) {
    statusLine->clearPart(statusline::Slot::Settings);
    return;
  }
  qCWarning(lcSettings).noquote() << problem;
  statusline::Part part;
  part.before = problem;
  part.warning = true;
  statusLine->setPart(statusline::Slot::Settings, part);
}

void Kalvora::rememberView() {
  const kalvostation::StationSettings settings =
      kalvostation::readStationSettings(kalvostation::stationSettingsPath());
  if (!settings.problem.isEmpty()) {
    // Left as it is, unread and unwritten; the station starts as without.
    qCWarning(lcSettings).noquote()
        << QStringLiteral("nicht gelesen: %1").arg(settings.problem);
    loadAlarmSettings(kalvostation::StationSettings());
    return;
  }
  const bool process =
      settings.flag(QStringLiteral("Ansicht/Prozesswerte"), false);
  if (process != mnuProzesswerte->isChecked())
    mnuProzesswerte->setChecked(process);
  // A kept folder that is gone by now is refused when a record starts,
  // with the reason.
  LogFolder = settings.value(LogFolderKey);
  loadAlarmSettings(settings);
  rememberView_ = true;
  showLogStatus();
}

void Kalvora::saveLogFolder() {
  if (rememberView_)
    keepStationSetting(LogFolderKey, LogFolder);
}

void Kalvora::saveView() {
  if (rememberView_)
    keepStationSetting(QStringLiteral("Ansicht/Prozesswerte"),
                       mnuProzesswerte->isChecked() ? QStringLiteral("true")
                                                    : QStringLiteral("false"));
}

void Kalvora::mnuEnd_Click() {
  if (ended_)
    return;
  // Ending from here on: a close or a signal while the operator reads
  // what was lost does not start the end a second time.
  ended_ = true;
  // A continuous plant may need its feed: the pump is left as it runs,
  // and that is said.
  if (lastAnswer(Link::HNP) && DrehzahlIst != 0) {
    // A pump that no longer answers may run on as well: said as such.
    EndNote = isStale(Link::HNP)
                  ? QStringLiteral("Pumpe antwortet nicht, lief zuletzt mit "
                                   "%1 1/min")
                        .arg(lab::generalNumber(DrehzahlIst))
                  : QStringLiteral("Pumpe läuft weiter mit %1 1/min")
                        .arg(lab::generalNumber(DrehzahlIst));
    qCWarning(lcSerial).noquote() << QStringLiteral("Ende: %1").arg(EndNote);
  }
  const qint64 lost = CloseLog();
  TimerSaveMess.stop();
  shutDown();
  // The operator hears of missing lines before the window goes; an end
  // from outside has nobody to ask and leaves it to the program log.
  if (lost > 0 && !endingBySignal_)
    tellLinesLost();
  emit ended();
  close();
}

void Kalvora::endBySignal() {
  endingBySignal_ = true;
  if (ended_) {
    // Already ending (its message may be open): end now.
    emit ended();
    return;
  }
  close();
}

void Kalvora::shutDown() {
  // No handler may run after the end: every timer stops and every port
  // closes before the window goes.
  for (lab::Timer *t :
       {&TimerADAM, &TimerHNP, &TimerCORI, &TimerMassenstrom, &TimerRampe,
        &TimerSaveMess, &Timer_Picture1, &TimerAlarm})
    t->stop();
  for (serial::CommPort *p :
       {CommMSC1211, CommWaage, CommADAM, CommCORI, CommHNP}) {
    if (!p)
      continue;
    p->disconnect(this);
    p->setPortOpen(false);
  }
  // A child still running when the window goes would be destroyed with
  // it and answer into a half-destroyed window.
  endFolderChooser();
}

void Kalvora::closeEvent(QCloseEvent *event) {
  // The close box ends the station the way "Ende" does.
  if (!ended_)
    mnuEnd_Click();
  event->accept();
}
