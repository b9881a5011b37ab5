// The station's charts pixel for pixel on the bench, against a reference
// drawn in full: at each moment the chart images are drawn again from
// scratch out of what the ticks drew (no scrolling, each drawing put at
// the place its column has moved to since), the pictures are that image
// from their origin on, the window as the incremental repaints left it is
// the window painted in full, and the scale labels on chart 1 look as
// plain labels drawn over the chart.

#include "simstation.h"

#include "kalvostation/charts/chartstate.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <vector>

namespace {

using charts::ImageHeight;
using charts::ImageWidth;
using charts::NewColumn;

// What one step of a chart drew after its scroll.
struct Step {
  bool marker = false;
  struct Segment {
    QRgb colour;
    int from, to;
  };
  std::vector<Segment> segments;
};

// One chart's drawing since its last reset, and the image it makes.
struct History {
  QRgb background = 0, grid = 0, gridDots = 0;
  std::vector<Step> steps;

  QImage redraw() const {
    charts::Surface s;
    s.create(ImageWidth, ImageHeight, background);
    const charts::Pen solid{charts::PenStyle::Solid, grid};
    s.selectPen(solid);
    // The horizontal grid lines run on through every scroll (the last
    // column keeps its points and hands them on); the vertical ones move
    // left with the steps.
    const int moved = static_cast<int>(steps.size());
    for (int y = 50; y <= 300; y += 50) {
      s.moveTo(0, y);
      s.lineTo(ImageWidth, y);
    }
    for (int x = 50; x <= 600; x += 50) {
      s.moveTo(x - moved, 0);
      s.lineTo(x - moved, ImageHeight);
    }
    const charts::Pen dots{charts::PenStyle::Dot, gridDots};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const int shift = moved - 1 - static_cast<int>(i);
      const int x = NewColumn - shift;
      if (steps[i].marker) {
        s.selectPen(dots);
        s.moveTo(x, 0);
        s.lineTo(x, ImageHeight);
      }
      for (const auto &seg : steps[i].segments) {
        const charts::Pen pen{charts::PenStyle::Solid, seg.colour};
        s.selectPen(pen);
        s.moveTo(x - 1, seg.from);
        s.lineTo(x, seg.to);
      }
    }
    return s.image().copy();
  }
};

QImage rgb(const QImage &i) { return i.convertToFormat(QImage::Format_RGB32); }

// The first pixel where two images differ, for the failure message.
std::string firstDifference(const QImage &a, const QImage &b) {
  if (a.size() != b.size())
    return "sizes differ";
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
        return "first at " + std::to_string(x) + "," + std::to_string(y);
  return "none";
}

class ChartPixels : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    sim = std::make_unique<SimStation>(
        23, QDateTime(QDate(2026, 6, 10), QTime(9, 0)));
    Kalvora &w = *sim->station;
    // Large enough that nothing of the charts is scrolled away.
    w.resize(w.client->minimumSize() + QSize(40, 120));
    w.show();
    settle();
    charts::Graph &g = state().graph;
    for (History *h : {&history1, &history2})
      h->gridDots = g.PenGrid.colour;
    history1.background = picture(1)->background();
    history2.background = picture(2)->background();
    history1.grid = picture(1)->palette().color(QPalette::WindowText).rgb();
    history2.grid = picture(2)->palette().color(QPalette::WindowText).rgb();
    lastY = g.LastY;
    QObject::connect(&w.Timer_Picture1, &lab::Timer::timeout,
                     [this] { record(); });
  }
  void TearDown() override {
    sim.reset();
    QLocale::setDefault(QLocale::c());
  }

  Kalvora::ChartState &state() { return *sim->station->Charts; }
  charts::ChartPicture *picture(int n) {
    return static_cast<charts::ChartPicture *>(n == 1 ? sim->station->Picture1
                                                      : sim->station->Picture2);
  }

  // After each tick of the charts (the station's own handler has run):
  // what it drew, read off the module's table of last values.
  void record() {
    Kalvora &w = *sim->station;
    Kalvora::ChartState &s = state();
    const auto &now = s.graph.LastY;
    if (!s.processMode) {
      history1.steps.push_back({stepOf(1) % charts::MarkerEvery == 0, {}});
      history1.steps.back().segments.push_back(
          {s.graph.PenRed.colour, lastY[0], now[0]});
      history2.steps.push_back({stepOf(2) % charts::MarkerEvery == 0, {}});
      history2.steps.back().segments.push_back(
          {s.graph.PenBlue.colour, lastY[1], now[1]});
      history2.steps.back().segments.push_back(
          {s.graph.PenGreen.colour, lastY[2], now[2]});
    } else {
      // One tick is one pixel here (HScroll at 1); a trace is drawn when
      // its value lands on the chart.
      Step one{stepOf(1) % charts::MarkerEvery == 0, {}};
      const std::array<std::uint8_t, 2> slots1 = {charts::slot::Drehzahl,
                                                  charts::slot::Motorstrom};
      for (std::size_t i = 0; i < 2; ++i)
        if (const auto m = s.pixels1.mean(i);
            m && charts::valueToY(*m, w.VScroll1->value(), ImageHeight))
          one.segments.push_back(
              {s.pens1[i].colour,
               fresh[slots1[i]] ? now[slots1[i]] : lastY[slots1[i]],
               now[slots1[i]]});
      history1.steps.push_back(one);
      Step two{stepOf(2) % charts::MarkerEvery == 0, {}};
      for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t slot = charts::slot::Temperature + i;
        if (const auto m = s.pixels2.mean(i);
            m && charts::valueToY(*m, w.VScroll2->value(),
                                  picture(2)->surfaceSize().height()))
          two.segments.push_back({s.pens2[i].colour,
                                  fresh[slot] ? now[slot] : lastY[slot],
                                  now[slot]});
      }
      history2.steps.push_back(two);
    }
    ++ticks;
    lastY = now;
    fresh = s.fresh;
  }
  // The step the tick just drew (its counters have moved on by one).
  std::int32_t stepOf(int chart) {
    const std::int32_t next =
        chart == 1 ? sim->station->DemoZaehler1 : sim->station->DemoZaehler2;
    return next == 0 ? 2147483599 : next - 1;
  }

  // Every repaint that is due, as the event loop would do it; a held one
  // is let go as an operator's key would.
  void settle() {
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    if (QWindow *native = sim->station->windowHandle())
      QCoreApplication::sendEvent(native, &shift);
    for (int i = 0; i < 3; ++i)
      QCoreApplication::processEvents();
  }

  void switchView(bool processValues) {
    sim->station->mnuProzesswerte->setChecked(processValues);
    // Each view starts on clean charts.
    history1.steps.clear();
    history2.steps.clear();
    lastY = state().graph.LastY;
    fresh = state().fresh;
    blanked = false;
  }

  void runTicks(int n) {
    const int before = ticks;
    sim->bench.runFor(100 * n);
    ASSERT_EQ(ticks - before, n) << "one chart tick every 100 ms";
    blanked = false;
  }

  // The moment's comparison, under a name for the failure messages.
  void compare(const std::string &moment) {
    SCOPED_TRACE(moment);
    settle();
    const QImage ref1 = history1.redraw(), ref2 = history2.redraw();
    EXPECT_EQ(rgb(state().graph.MemDC1.image()), ref1)
        << "chart image 1: "
        << firstDifference(state().graph.MemDC1.image(), ref1);
    EXPECT_EQ(rgb(state().graph.MemDC2.image()), ref2)
        << "chart image 2: "
        << firstDifference(state().graph.MemDC2.image(), ref2);
    for (int n : {1, 2}) {
      charts::ChartPicture *p = picture(n);
      QImage expected(p->surfaceSize(), QImage::Format_RGB32);
      expected.fill(p->background());
      if (!blanked) {
        QPainter painter(&expected);
        painter.drawImage(QPoint(0, 0), n == 1 ? ref1 : ref2,
                          QRect(p->sourceOrigin(), expected.size()));
      }
      EXPECT_EQ(rgb(p->content()), expected)
          << "picture " << n << ": " << firstDifference(p->content(), expected);
      shownPicture[n - 1] = expected;
    }

    // The window as the repaints left it, against all of it painted anew.
    Kalvora &w = *sim->station;
    const QImage onScreen =
        rgb(w.screen()->grabWindow(w.winId()).toImage().copy(
            QRect(QPoint(), w.size())));
    const QImage full = rgb(w.grab().toImage());
    EXPECT_EQ(onScreen, full) << "window: " << firstDifference(onScreen, full);

    // The pictures on the screen, wherever no other control lies over them.
    for (int n : {1, 2}) {
      charts::ChartPicture *p = picture(n);
      const int b = p->hasBorder() ? 1 : 0;
      QRegion seenPart =
          p->visibleRegion().intersected(QRect(QPoint(b, b), p->surfaceSize()));
      for (QObject *child : p->children())
        if (auto *cw = qobject_cast<QWidget *>(child); cw && cw->isVisible())
          seenPart -= cw->geometry();
      int wrong = 0;
      for (const QRect &r : seenPart)
        for (int y = r.top(); y <= r.bottom(); ++y)
          for (int x = r.left(); x <= r.right(); ++x) {
            const QPoint at = p->mapTo(&w, QPoint(x, y));
            if ((onScreen.pixel(at) & 0xFFFFFF) !=
                (shownPicture[n - 1].pixel(x - b, y - b) & 0xFFFFFF))
              ++wrong;
          }
      EXPECT_EQ(wrong, 0) << "picture " << n << " on the screen";
    }

    // The scale labels on chart 1: plain labels with their texts over the
    // chart as the picture shows it.
    for (QLabel *label : w.Label_Graph1_Y) {
      QLabel plain;
      plain.setText(label->text());
      plain.setAlignment(label->alignment());
      plain.setFont(label->font());
      plain.setPalette(label->palette());
      plain.resize(label->size());
      QImage under = shownPicture[0]
                         .copy(QRect(label->pos(), label->size()))
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
      plain.render(&under, QPoint(), QRegion(), QWidget::DrawChildren);
      const QPoint at = label->mapTo(&w, QPoint(0, 0));
      const QImage seen = onScreen.copy(QRect(at, label->size()));
      EXPECT_EQ(seen, rgb(under))
          << label->objectName().toStdString() << " \""
          << label->text().toStdString()
          << "\": " << firstDifference(seen, rgb(under));
    }
  }

  std::unique_ptr<SimStation> sim;
  History history1, history2;
  std::array<std::int32_t, charts::slot::Count> lastY{};
  std::array<bool, charts::slot::Count> fresh{};
  std::array<QImage, 2> shownPicture;
  bool blanked = false;
  int ticks = 0;
};

TEST_F(ChartPixels, EveryMomentLooksAsTheChartsDrawnInFull) {
  Kalvora &w = *sim->station;
  compare("set up");
  const struct {
    int ticks;
    const char *moment;
  } testTraces[] = {
      {1, "first tick"},           {2, "third tick"},
      {47, "the second marker"},   {1, "the tick after it"},
      {600, "the grid moved out"}, {60, "more than a ring turned"}};
  for (const auto &t : testTraces) {
    runTicks(t.ticks);
    compare(std::string("test traces, ") + t.moment);
  }

  w.Command3_Click(); // "Grafik CLS"
  blanked = true;
  compare("Grafik CLS");
  runTicks(1);
  compare("the tick after Grafik CLS");

  w.HScroll1->setValue(1);
  w.HScroll2->setValue(1);
  switchView(true);
  compare("process view, at once");
  for (int n : {1, 5, 120, 560}) {
    runTicks(n);
    compare("process view, " + std::to_string(n) + " ticks more");
  }
  w.VScroll1->setValue(500);
  runTicks(3);
  compare("process view, the scale at 500");
  w.Command3_Click();
  blanked = true;
  compare("process view, Grafik CLS");
  runTicks(1);
  compare("process view, the tick after Grafik CLS");

  switchView(false);
  compare("back to the test traces");
  runTicks(25);
  compare("test traces again");
}

} // namespace
