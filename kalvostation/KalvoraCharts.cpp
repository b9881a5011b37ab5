// The window's side of the two strip charts: the pictures and their axis
// labels, the chart set-up, the tick and "Grafik CLS", and the view of the
// process values.
#include "kalvostation/Kalvora.h"

#include "common/controls.h"
#include "common/textforms.h"
#include "kalvostation/charts/chartstate.h"
#include "kalvostation/repaintpacer.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalBlocker>

using charts::ChartPicture;

namespace {

// Picture1's background: light grey.
constexpr QRgb Picture1Background = qRgb(224, 224, 224);

// Captions of the vertical scale as designed, bottom to top.
const std::array<const char *, 5> DesignScale = {"0", "25%", "50%", "75%",
                                                 "100%"};
const char *const DesignTimeNow = "TimeNow";
const char *const DesignXScale = "Label_Graph1_XScale";

using ui::px;

ChartPicture *picture(QWidget *w) { return static_cast<ChartPicture *>(w); }

QLabel *axisLabel(QWidget *parent, const QString &name, const QString &caption,
                  QRect place, Qt::Alignment align, QLabel *l = nullptr) {
  if (!l)
    l = new QLabel(parent);
  l->setObjectName(name);
  l->setGeometry(place);
  l->setText(caption);
  l->setAlignment(align | Qt::AlignVCenter);
  return l;
}

// Top of a scale label centred on row `row` of a chart of height h.
int labelTop(int row, int labelHeight, int h) {
  return std::clamp(row - labelHeight / 2, 0, h - labelHeight);
}

// Row of quarter q (0 to 4) of the full scale on a chart of height h.
int quarterRow(int q, int h) { return (h - 1) - q * (h - 1) / 4; }

QRgb background(const QLabel *l) {
  return l->palette().color(QPalette::Window).rgb();
}

// Rewrites a time label only when the second it shows changes.
void showTime(QLabel *label, std::optional<QTime> t, int &shownSecond) {
  if (!t)
    return;
  const int second = t->msecsSinceStartOfDay() / 1000;
  if (second == shownSecond)
    return;
  shownSecond = second;
  label->setText(lab::timeOfDayText(*t));
}

// The controls that lie over a chart picture paint their own background in
// the window colour, as the platform's windowed frames and buttons do. The
// chart scrolls under them ten times a second; were they transparent, each
// of them would be painted again with every step.
void giveOwnBackground(const QWidget *picture) {
  bool above = false;
  for (QObject *child : picture->parentWidget()->children()) {
    auto *w = qobject_cast<QWidget *>(child);
    if (!w || w->isWindow())
      continue;
    if (w == picture) {
      above = true; // siblings come in stacking order, bottom first
      continue;
    }
    if (!above || !w->geometry().intersects(picture->geometry()))
      continue;
    w->setBackgroundRole(QPalette::Window);
    w->setAutoFillBackground(true);
  }
}

// Indexes of ChartState::shownSecond.
enum TimeLabel { Begin1, Now1, Begin2, Now2 };

// The height of chart 2 that its picture shows: the process values are
// scaled to it so none is drawn below what can be seen.
int visibleHeight2(const Kalvora &w) {
  return std::min(charts::ImageHeight,
                  picture(w.Picture2)->surfaceSize().height());
}

void showScale(Kalvora &w) {
  const bool process = w.Charts->processMode;
  for (int q = 0; q <= 4; ++q) {
    w.Label_Graph1_Y[q]->setText(
        process ? charts::scaleText(q, w.Charts->below1, w.VScroll1->value())
                : QString::fromLatin1(DesignScale[q]));
    w.Label_Graph2_Y[q]->setText(
        process ? charts::scaleText(q, w.Charts->below2, w.VScroll2->value())
                : QString::fromLatin1(DesignScale[q]));
  }
  w.Label_Graph1_XScale->setText(process
                                     ? charts::divisionText(w.HScroll1->value())
                                     : QString::fromLatin1(DesignXScale));
}

// Draws a process trace's newest segment on chart 1 or 2; a trace's first
// segment starts at its own value rather than at the top edge.
void plotProcess(Kalvora::ChartState &s, int chart, std::uint8_t slot,
                 std::int16_t y, const charts::Pen &pen) {
  if (s.fresh[slot]) {
    s.graph.LastY[slot] = y;
    s.fresh[slot] = false;
  }
  if (chart == 1)
    s.graph.PlotGraph1(y, slot, pen);
  else
    s.graph.PlotGraph2(y, slot, pen);
}

void readTemperatures(Kalvora &w, Kalvora::ChartState &s) {
  for (int i = 1; i <= 8; ++i) {
    QString &last = s.captions[i - 1];
    if (w.temperatureFault(i)) {
      // A fault is no temperature: the trace leaves a gap, and starts at
      // its own value once readings come again.
      s.values2[i - 1].reset();
      s.fresh[std::size_t(charts::slot::Temperature + i - 1)] = true;
      last.clear();
      continue;
    }
    const QString caption = w.lbl_Temperatur[i]->text();
    if (caption == last)
      continue;
    last = caption;
    // A caption that is no number leaves the trace at its last value.
    if (const auto v = lab::localeNumber(caption))
      s.values2[i - 1] = *v;
  }
}

// Lets the scale reach below 0 far enough for this pixel's means; true
// when it changed, so its captions follow.
template <std::size_t N>
bool reachBelowZero(const charts::PixelAverager<N> &pixels, double fullScale,
                    charts::BelowZero &below) {
  const charts::BelowZero was = below;
  for (std::size_t i = 0; i < N; ++i)
    if (const auto mean = pixels.mean(i))
      below = charts::belowZeroFor(*mean, fullScale, below);
  return below != was;
}

void processTick(Kalvora &w, Kalvora::ChartState &s) {
  charts::Graph &g = s.graph;
  s.values1[0] = w.DrehzahlIst;
  s.values1[1] = w.Motorstrom;
  readTemperatures(w, s);
  const QTime now = s.clock.timeOfDay();
  bool shown1 = false, shown2 = false;

  if (s.pixels1.addTick(s.values1, w.HScroll1->value())) {
    g.ScrollGraph1(w.DemoZaehler1);
    s.times1.scroll(now);
    const std::array<std::uint8_t, 2> traceSlots = {charts::slot::Drehzahl,
                                                    charts::slot::Motorstrom};
    const double full1 = w.VScroll1->value();
    if (reachBelowZero(s.pixels1, full1, s.below1))
      showScale(w);
    for (std::size_t i = 0; i < traceSlots.size(); ++i) {
      const auto mean = s.pixels1.mean(i);
      const auto y =
          mean ? charts::valueToY(*mean, charts::bottomOf(s.below1, full1),
                                  full1, charts::ImageHeight)
               : std::nullopt;
      if (!y)
        continue;
      plotProcess(s, 1, traceSlots[i], *y, s.pens1[i]);
      shown1 = true;
    }
    if (!shown1)
      g.ShowGraph1(); // the scrolled image, even without a value to draw
    shown1 = true;
    w.DemoZaehler1 = charts::nextStep(w.DemoZaehler1);
    showTime(w.Label_Graph1_TimeBegin, s.times1.oldestFrom(0),
             s.shownSecond[Begin1]);
    showTime(w.Label_Graph1_TimeNow, s.times1.newest(), s.shownSecond[Now1]);
  }

  if (s.pixels2.addTick(s.values2, w.HScroll2->value())) {
    g.ScrollGraph2(w.DemoZaehler2);
    s.times2.scroll(now);
    const int height = visibleHeight2(w);
    const double full2 = w.VScroll2->value();
    if (reachBelowZero(s.pixels2, full2, s.below2))
      showScale(w);
    for (std::size_t i = 0; i < 8; ++i) {
      const auto mean = s.pixels2.mean(i);
      const auto y =
          mean ? charts::valueToY(*mean, charts::bottomOf(s.below2, full2),
                                  full2, height)
               : std::nullopt;
      if (!y)
        continue;
      plotProcess(s, 2,
                  static_cast<std::uint8_t>(charts::slot::Temperature + i), *y,
                  s.pens2[i]);
      shown2 = true;
    }
    if (!shown2)
      g.ShowGraph2();
    shown2 = true;
    w.DemoZaehler2 = charts::nextStep(w.DemoZaehler2);
    const int firstColumn = picture(w.Picture2)->sourceOrigin().x();
    showTime(w.Label_Graph2_TimeBegin, s.times2.oldestFrom(firstColumn),
             s.shownSecond[Begin2]);
    showTime(w.Label_Graph2_TimeNow, s.times2.newest(), s.shownSecond[Now2]);
  }

  if (s.showPending) {
    // "Grafik CLS" blanked the pictures; they come back with this tick.
    if (!shown1)
      g.ShowGraph1();
    if (!shown2)
      g.ShowGraph2();
    s.showPending = false;
  }
}

} // namespace

void Kalvora::buildChartControls() {
  Charts = std::make_shared<ChartState>(clock_);

  // Chart 1's picture lies on the window itself; the set-up places it. It
  // lies over its frame but under the other groups and buttons, which stay
  // usable where the picture reaches under them.
  auto *p1 = new ChartPicture(client);
  p1->setObjectName(QStringLiteral("Picture1"));
  Picture1 = p1;
  p1->lower();
  Frame3->lower();
  auto *p2 = new ChartPicture(Frame2);
  p2->setObjectName(QStringLiteral("Picture2"));
  Picture2 = p2;

  const int labelH = 16;
  // Chart 1: the vertical scale on the picture's left edge (the picture
  // covers the upper part of its frame), the time axis below the picture.
  for (int q = 0; q <= 4; ++q) {
    const int top = labelTop(quarterRow(q, charts::ImageHeight), labelH,
                             charts::ImageHeight);
    // They lie on the picture and are painted with it at every tick.
    Label_Graph1_Y[q] = axisLabel(
        p1, QStringLiteral("Label_Graph1_Y(%1)").arg(q),
        QString::fromLatin1(DesignScale[q]), QRect(2, top, 60, labelH),
        Qt::AlignLeft, new charts::OverlayLabel(p1));
  }
  const int belowPicture1 = 355 - Frame3->y() + 4; // in the frame
  Label_Graph1_TimeBegin->setGeometry(8, belowPicture1, 80, labelH);
  Label_Graph1_XScale =
      axisLabel(Frame3, QStringLiteral("Label_Graph1_XScale"),
                QString::fromLatin1(DesignXScale),
                QRect(190, belowPicture1, 200, labelH), Qt::AlignHCenter);
  Label_Graph1_TimeNow =
      axisLabel(Frame3, QStringLiteral("Label_Graph1_TimeNow"),
                QString::fromLatin1(DesignTimeNow),
                QRect(490, belowPicture1, 80, labelH), Qt::AlignRight);
  VScroll1->setGeometry(578, belowPicture1, 17,
                        Frame3->height() - belowPicture1 - 8);

  // Chart 2: the vertical scale right of the picture, the time axis below.
  const int top2 = px(500);
  const int inner2 = px(3505) - 2;
  for (int q = 0; q <= 4; ++q) {
    const int top = top2 + 1 + labelTop(quarterRow(q, inner2), labelH, inner2);
    Label_Graph2_Y[q] =
        axisLabel(Frame2, QStringLiteral("Label_Graph2_Y(%1)").arg(q),
                  QString::fromLatin1(DesignScale[q]),
                  QRect(px(6505) + 4, top, 60, labelH), Qt::AlignLeft);
  }
  const int belowPicture2 = top2 + px(3505) + 2;
  Label_Graph2_TimeBegin->setGeometry(2, belowPicture2, 80, labelH);
  Label_Graph2_TimeNow = axisLabel(
      Frame2, QStringLiteral("Label_Graph2_TimeNow"),
      QString::fromLatin1(DesignTimeNow),
      QRect(px(6505) - 80, belowPicture2, 80, labelH), Qt::AlignRight);

  VScroll1->setToolTip(QStringLiteral("Vollausschlag"));
  VScroll2->setToolTip(QStringLiteral("Vollausschlag [°C]"));
  HScroll1->setToolTip(QStringLiteral("Takte (100 ms) je Pixel"));
  HScroll2->setToolTip(QStringLiteral("Takte (100 ms) je Pixel"));

  mnuView = menuBar()->addMenu(QStringLiteral("&Ansicht"));
  mnuView->setObjectName(QStringLiteral("mnuView"));
  mnuProzesswerte = mnuView->addAction(QStringLiteral("Prozesswerte"));
  mnuProzesswerte->setObjectName(QStringLiteral("mnuProzesswerte"));
  mnuProzesswerte->setCheckable(true);
  connect(mnuProzesswerte, &QAction::toggled, this,
          &Kalvora::mnuProzesswerte_Click);

  // The scales follow the scroll bars while the process values are shown.
  const auto rescale = [this] {
    if (Charts->processMode)
      showScale(*this);
  };
  connect(VScroll1, &QScrollBar::valueChanged, this, rescale);
  connect(VScroll2, &QScrollBar::valueChanged, this, rescale);
  connect(HScroll1, &QScrollBar::valueChanged, this, rescale);
}

void Kalvora::InitCharts() {
  ChartState &s = *Charts;
  charts::Graph &g = s.graph;
  g.InitPens();

  // InitGraph1: at the window's top-left corner, 655 x 355 pixels, the
  // image with a margin of 5 pixels; no border. The grid goes straight into
  // the image (the picture cannot be drawn on before the window is shown)
  // and the picture shows the image from the start.
  auto *p1 = picture(Picture1);
  p1->setGeometry(0, 0, 655, 355);
  p1->setBorder(false);
  p1->setUpSurface(Picture1Background);
  g.InitGraph1(p1, Picture1Background,
               p1->palette().color(QPalette::WindowText).rgb());
  g.ShowGraph1();
  giveOwnBackground(p1);
  Timer_Picture1.setInterval(100);
  Timer_Picture1.start();

  // InitGraph2: inside its frame at left 0, top 500, 6505 x 3505 twips,
  // single-line border, the default picture background.
  auto *p2 = picture(Picture2);
  p2->setGeometry(0, px(500), px(6505), px(3505));
  p2->setBorder(true);
  const QRgb face = p2->palette().color(QPalette::Button).rgb();
  p2->setUpSurface(face);
  g.InitGraph2(p2, face, p2->palette().color(QPalette::WindowText).rgb());
  g.ShowGraph2();

  // The process traces take the colours start-up gave the labels that name
  // them.
  s.pens1 = {
      charts::Pen{charts::PenStyle::Solid, background(Label_Drehzahl)},
      charts::Pen{charts::PenStyle::Solid, background(Label_Motorstrom)}};
  const std::array<QLabel *, 7> names = {
      Label_S_Reaktor, Label_Edukt, Label_Reaktor,   Label_Produkt,
      Label_K_ein,     Label_K_aus, Label_Verdampfer};
  for (std::size_t i = 0; i < names.size(); ++i)
    s.pens2[i] = {charts::PenStyle::Solid, background(names[i])};
  s.pens2[7] = {charts::PenStyle::Solid, charts::KupplungColour};
  s.kupplungPalette = Label_Kupplung->palette();
  s.kupplungAutoFill = Label_Kupplung->autoFillBackground();
}

void Kalvora::Timer_Picture1_Timer() {
  ChartState &s = *Charts;
  if (s.processMode)
    processTick(*this, s);
  else
    charts::testTick(s.graph, DemoZaehler1, DemoZaehler2, s.random);
  if (pacer_)
    pacer_->release();
}

void Kalvora::Command3_Click() {
  // The pictures only; the images keep their history and the next tick
  // copies them back.
  picture(Picture1)->clear();
  picture(Picture2)->clear();
  Charts->showPending = true;
  const QString now = lab::timeOfDayText(clock_.timeOfDay());
  Label_Graph1_TimeBegin->setText(now);
  Label_Graph2_TimeBegin->setText(now);
  // In the process view the next pixel shows its left edge's time again.
  Charts->shownSecond[Begin1] = Charts->shownSecond[Begin2] = -1;
}

void Kalvora::mnuProzesswerte_Click(bool checked) {
  ChartState &s = *Charts;
  if (mnuProzesswerte->isChecked() != checked) {
    const QSignalBlocker block(mnuProzesswerte);
    mnuProzesswerte->setChecked(checked);
  }
  if (s.processMode == checked)
    return;
  s.processMode = checked;
  saveView();

  // Each view starts on clean charts, so traces of the other view do not
  // mix into the history.
  charts::Graph &g = s.graph;
  g.ResetImage1();
  g.ResetImage2();
  s.pixels1.reset();
  s.pixels2.reset();
  s.times1.clear();
  s.times2.clear();
  s.fresh.fill(true);
  s.values1.fill(std::nullopt);
  s.values2.fill(std::nullopt);
  s.captions.fill(QString());
  s.shownSecond.fill(-1);
  s.showPending = false;
  s.below1 = s.below2 = charts::BelowZero::None;

  // Chart 2's picture is narrower and lower than its image. The process
  // view shows the image's newest columns, and scales the values to the
  // rows the picture shows; the test traces keep the top-left part.
  auto *p2 = picture(Picture2);
  p2->setSourceOrigin(
      checked
          ? QPoint(std::max(0, charts::ImageWidth - p2->surfaceSize().width()),
                   0)
          : QPoint(0, 0));
  g.ShowGraph1();
  g.ShowGraph2();

  const QString now = lab::timeOfDayText(clock_.timeOfDay());
  Label_Graph1_TimeBegin->setText(now);
  Label_Graph2_TimeBegin->setText(now);
  Label_Graph1_TimeNow->setText(checked ? now
                                        : QString::fromLatin1(DesignTimeNow));
  Label_Graph2_TimeNow->setText(checked ? now
                                        : QString::fromLatin1(DesignTimeNow));
  showScale(*this);

  // The legend of chart 2: "Kupplung" shows its trace's colour while the
  // view is on.
  if (checked) {
    QPalette p = s.kupplungPalette;
    p.setColor(QPalette::Window, QColor::fromRgb(charts::KupplungColour));
    p.setColor(QPalette::WindowText, Qt::white);
    Label_Kupplung->setPalette(p);
    Label_Kupplung->setAutoFillBackground(true);
  } else {
    Label_Kupplung->setPalette(s.kupplungPalette);
    Label_Kupplung->setAutoFillBackground(s.kupplungAutoFill);
  }
}
