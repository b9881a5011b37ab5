// The two charts in the station window: the pictures' geometry, the tick,
// "Grafik CLS", and the view of the process values with its scales and
// time axes. The window runs on in-memory ports with a hand-set clock; the
// tests call the handlers, no timer fires by itself.
#include "common/clock.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/charts/chartstate.h"
#include "pixels.h"
#include "serial/portfactory.h"
#include "tests/support/scrollbarmouse.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace {

void ensureQApplication() {
  if (QApplication::instance())
    return;
  static int argc = 1;
  static char name[] = "station_charts_test";
  static char *argv[] = {name, nullptr};
  new QApplication(argc, argv); // lives for the whole test program
}

charts::ChartPicture *picture(QWidget *w) {
  return qobject_cast<charts::ChartPicture *>(w);
}

class StationCharts : public ::testing::Test {
protected:
  void SetUp() override {
    ensureQApplication();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    station = std::make_unique<Kalvora>(ports, clock);
  }
  void TearDown() override {
    station.reset();
    QLocale::setDefault(QLocale::c());
  }

  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      station->Timer_Picture1_Timer();
      clock.advanceMs(100);
    }
  }
  charts::Graph &graph() { return station->Charts->graph; }
  const QImage &image1() { return graph().MemDC1.image(); }
  const QImage &image2() { return graph().MemDC2.image(); }
  const QImage &shown1() { return picture(station->Picture1)->content(); }
  const QImage &shown2() { return picture(station->Picture2)->content(); }
  QRgb background2() { return picture(station->Picture2)->background(); }

  void processView() { station->mnuProzesswerte->trigger(); }
  void setTemperature(int i, const QString &caption) {
    station->lbl_Temperatur[i]->setText(caption);
  }

  // True when the picture shows the image from origin on, and its own
  // background where the image does not reach.
  static bool showsImage(const QImage &shown, const QImage &image,
                         QPoint origin, QRgb background) {
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const int ix = x + origin.x(), iy = y + origin.y();
        const QRgb expected = ix < image.width() && iy < image.height()
                                  ? rgbAt(image, ix, iy)
                                  : rgb24(background);
        if (rgbAt(shown, x, y) != expected)
          return false;
      }
    return true;
  }

  serial::MemoryPortFactory ports;
  lab::ManualClock clock{QDateTime(QDate(2026, 3, 14), QTime(9, 30, 0))};
  std::unique_ptr<Kalvora> station;
};

TEST_F(StationCharts, SetUpPlacesThePicturesAndStartsTheTick) {
  auto *p1 = picture(station->Picture1);
  auto *p2 = picture(station->Picture2);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->objectName(), QStringLiteral("Picture1"));
  EXPECT_EQ(p1->parentWidget(), station->client);
  EXPECT_EQ(p1->geometry(), QRect(0, 0, 655, 355));
  EXPECT_FALSE(p1->hasBorder());
  EXPECT_EQ(rgb24(p1->background()), rgb24(qRgb(224, 224, 224)));
  EXPECT_EQ(p2->parentWidget(), station->Frame2);
  EXPECT_EQ(p2->geometry(), QRect(0, 33, 434, 234)); // 0, 500, 6505 x 3505
  EXPECT_TRUE(p2->hasBorder());
  EXPECT_EQ(p2->innerSize(), QSize(432, 232));
  EXPECT_EQ(rgb24(p2->background()),
            rgb24(p2->palette().color(QPalette::Button).rgb()));
  EXPECT_EQ(station->Timer_Picture1.interval(), 100);
  EXPECT_TRUE(station->Timer_Picture1.isActive());
  // The pictures show their grid from the start.
  EXPECT_TRUE(showsImage(shown1(), image1(), {}, qRgb(224, 224, 224)));
  EXPECT_TRUE(showsImage(shown2(), image2(), {}, background2()));
  EXPECT_EQ(rgbAt(shown1(), 50, 10), rgb24(qRgb(0, 0, 0)));
  // The buttons and groups the picture reaches under stay on top of it.
  EXPECT_EQ(station->client->childAt(station->Command3->geometry().center()),
            station->Command3);
}

TEST_F(StationCharts, TickCopiesBothImagesOntoThePictures) {
  tick(30);
  EXPECT_EQ(station->DemoZaehler1, 30);
  EXPECT_EQ(station->DemoZaehler2, 30);
  EXPECT_TRUE(showsImage(shown1(), image1(), {}, qRgb(224, 224, 224)));
  EXPECT_TRUE(showsImage(shown2(), image2(), {}, background2()));
  // Chart 2 shows only its image's left columns: 30 steps are not in view.
  EXPECT_FALSE(pixelsOf(image2(), qRgb(0, 0, 255)).empty());
  EXPECT_TRUE(pixelsOf(shown2(), qRgb(0, 0, 255)).empty());
}

TEST_F(StationCharts, TestTracesRepeatAfterEveryStart) {
  tick(120);
  const QImage first1 = image1().copy(), first2 = image2().copy();
  station.reset();
  station = std::make_unique<Kalvora>(ports, clock);
  tick(120);
  EXPECT_EQ(image1(), first1);
  EXPECT_EQ(image2(), first2);
}

TEST_F(StationCharts, GrafikClsBlanksThePicturesUntilTheNextTick) {
  tick(40);
  const QImage kept1 = image1().copy(), kept2 = image2().copy();
  clock.setTime(QTime(10, 15, 42));
  station->Command3->click();
  EXPECT_EQ(pixelsOf(shown1(), qRgb(224, 224, 224)).size(), 655u * 355u);
  EXPECT_EQ(pixelsOf(shown2(), background2()).size(), 432u * 232u);
  EXPECT_EQ(image1(), kept1);
  EXPECT_EQ(image2(), kept2);
  EXPECT_EQ(station->Label_Graph1_TimeBegin->text(),
            QStringLiteral("10:15:42"));
  EXPECT_EQ(station->Label_Graph2_TimeBegin->text(),
            QStringLiteral("10:15:42"));
  tick();
  // History and grid are back.
  EXPECT_TRUE(showsImage(shown1(), image1(), {}, qRgb(224, 224, 224)));
  EXPECT_TRUE(showsImage(shown2(), image2(), {}, background2()));
  EXPECT_GT(pixelsOf(shown1(), qRgb(255, 0, 0)).size(), 40u);
}

TEST_F(StationCharts, ProcessViewScalesChart1ToVScroll1) {
  processView();
  ASSERT_TRUE(station->mnuProzesswerte->isChecked());
  station->VScroll1->setValue(500);
  station->DrehzahlIst = 250; // half scale: row 174.5 -> 174
  station->Motorstrom = 100;  // row 279.2 -> 279
  tick();
  EXPECT_EQ(rgbAt(image1(), 647, 174), rgb24(qRgb(0, 0, 0)));   // black
  EXPECT_EQ(rgbAt(image1(), 647, 279), rgb24(qRgb(0, 0, 255))); // blue
  EXPECT_TRUE(pixelsOf(image1(), qRgb(255, 0, 0)).empty());     // no sine
  EXPECT_TRUE(showsImage(shown1(), image1(), {}, qRgb(224, 224, 224)));
  // Beyond full scale the trace goes to the top edge and runs along it.
  station->DrehzahlIst = 3000;
  tick(2);
  EXPECT_EQ(rgbAt(image1(), 645, 174), rgb24(qRgb(0, 0, 0)));
  EXPECT_EQ(rgbAt(image1(), 647, 1), rgb24(qRgb(0, 0, 0)));
  EXPECT_EQ(rgbAt(image1(), 647, 0), rgb24(qRgb(0, 0, 0)));
}

TEST_F(StationCharts, ProcessViewDrawsTheTemperaturesInTheirLabelColours) {
  processView();
  station->VScroll2->setValue(100);
  const QRgb colours[8] = {qRgb(255, 0, 255), qRgb(0, 0, 0),
                           qRgb(0, 0, 255),   qRgb(255, 0, 0),
                           qRgb(0, 255, 255), qRgb(0, 255, 0),
                           qRgb(255, 255, 0), charts::KupplungColour};
  for (int i = 1; i <= 8; ++i)
    setTemperature(i, QStringLiteral("%1,5").arg(i * 10 + 3)); // 13,5 ...
  tick();
  const QPoint origin = picture(station->Picture2)->sourceOrigin();
  EXPECT_EQ(origin, QPoint(650 - 432, 0));
  for (int i = 1; i <= 8; ++i) {
    const int y = *charts::valueToY(i * 10 + 3.5, 100, 232);
    EXPECT_EQ(rgbAt(image2(), 647, y), rgb24(colours[i - 1])) << i;
    // The picture shows the newest columns and every row of the scale.
    EXPECT_EQ(rgbAt(shown2(), 647 - origin.x(), y), rgb24(colours[i - 1])) << i;
  }
  EXPECT_TRUE(showsImage(shown2(), image2(), origin, background2()));
  // The legend shows the colour of "Kupplung" while the view is on.
  EXPECT_EQ(
      rgb24(station->Label_Kupplung->palette().color(QPalette::Window).rgb()),
      rgb24(charts::KupplungColour));
}

// The reactor at -8 °C: the temperature scale reaches a third below 0,
// its captions say so, and the trace lies above the bottom row where -8
// belongs; the chart of the pump stays as it was.
TEST_F(StationCharts, ColdReactorLiesBelowTheZeroLineNotOnIt) {
  processView();
  station->VScroll2->setValue(100);
  setTemperature(3, QStringLiteral("-8,0"));
  setTemperature(2, QStringLiteral("20,0"));
  tick();
  QStringList scale2, scale1;
  for (int q = 0; q <= 4; ++q) {
    scale2 << station->Label_Graph2_Y[q]->text();
    scale1 << station->Label_Graph1_Y[q]->text();
  }
  EXPECT_EQ(scale2, (QStringList{"-33,3", "0", "33,3", "66,7", "100"}));
  EXPECT_EQ(scale1, (QStringList{"0", "250", "500", "750", "1000"}));
  const int y = *charts::valueToY(-8, -100.0 / 3, 100, 232);
  EXPECT_EQ(y, 187);
  EXPECT_EQ(rgbAt(image2(), 647, y), rgb24(qRgb(0, 0, 255))); // Reaktor
  EXPECT_EQ(rgbAt(image2(), 647, *charts::valueToY(20, -100.0 / 3, 100, 232)),
            rgb24(qRgb(0, 0, 0))); // Edukt
  // Switched off and on: the scale starts from 0 again.
  station->mnuProzesswerte->trigger();
  EXPECT_EQ(station->Label_Graph2_Y[0]->text(), "0");
  processView();
  EXPECT_EQ(station->Label_Graph2_Y[0]->text(), "0");
  EXPECT_EQ(station->Label_Graph2_Y[1]->text(), "25");
}

TEST_F(StationCharts, CaptionThatIsNoNumberKeepsTheTraceAtItsLastValue) {
  processView();
  station->VScroll2->setValue(100);
  setTemperature(1, QStringLiteral("50,0"));
  tick();
  setTemperature(1, QStringLiteral("Fehler"));
  tick();
  const int y = *charts::valueToY(50, 100, 232);
  const PixelSet magenta = pixelsOf(image2(), qRgb(255, 0, 255));
  EXPECT_EQ(magenta, (PixelSet{{646, y}, {647, y}}));
  // A temperature that never was a number draws nothing (design caption).
  EXPECT_TRUE(pixelsOf(image2(), charts::KupplungColour).empty());
}

TEST_F(StationCharts, HScrollSetsTicksPerPixelAndTheMeanIsDrawn) {
  processView();
  station->VScroll2->setValue(100);
  station->HScroll2->setValue(4);
  const double values[4] = {10, 20, 30, 40};
  for (double v : values) {
    setTemperature(1, QLocale().toString(v));
    tick();
  }
  EXPECT_EQ(station->DemoZaehler1, 4); // chart 1 at one tick per pixel
  EXPECT_EQ(station->DemoZaehler2, 1);
  const int y = *charts::valueToY(25, 100, 232);
  EXPECT_EQ(pixelsOf(image2(), qRgb(255, 0, 255)), (PixelSet{{647, y}}));
  tick(3);
  EXPECT_EQ(station->DemoZaehler2, 1);
  tick();
  EXPECT_EQ(station->DemoZaehler2, 2);
  EXPECT_EQ(station->DemoZaehler1, 8);
}

TEST_F(StationCharts, AxisLabelsShowScaleAndTimeSpan) {
  EXPECT_EQ(station->Label_Graph1_Y[4]->text(), QStringLiteral("100%"));
  EXPECT_EQ(station->Label_Graph2_Y[0]->text(), QStringLiteral("0"));
  EXPECT_EQ(station->Label_Graph1_TimeNow->text(), QStringLiteral("TimeNow"));
  processView();
  station->VScroll1->setValue(500);
  station->HScroll1->setValue(3);
  EXPECT_EQ(station->Label_Graph1_Y[4]->text(), QStringLiteral("500"));
  EXPECT_EQ(station->Label_Graph1_Y[1]->text(), QStringLiteral("125"));
  EXPECT_EQ(station->Label_Graph2_Y[2]->text(), QStringLiteral("50"));
  EXPECT_EQ(station->Label_Graph1_XScale->text(), QStringLiteral("15 s/Div"));
  station->VScroll2->setValue(1);
  EXPECT_EQ(station->Label_Graph2_Y[3]->text(), QStringLiteral("0,75"));

  station->HScroll1->setValue(1);
  tick(700); // 09:30:00.0 to 09:31:09.9
  EXPECT_EQ(station->Label_Graph1_TimeNow->text(), QStringLiteral("09:31:09"));
  // Column 0 holds the pixel 648 steps older than the newest.
  EXPECT_EQ(station->Label_Graph1_TimeBegin->text(),
            QStringLiteral("09:30:05"));
  // Chart 2 shows its newest 432 columns: the oldest is 430 steps back.
  EXPECT_EQ(station->Label_Graph2_TimeBegin->text(),
            QStringLiteral("09:30:26"));
  EXPECT_EQ(station->Label_Graph2_TimeNow->text(), QStringLiteral("09:31:09"));
}

TEST_F(StationCharts, GrafikClsInTheProcessViewComesBackWithTheNextTick) {
  processView();
  station->HScroll1->setValue(10);
  station->HScroll2->setValue(10);
  tick(10);
  station->Command3->click();
  tick(); // no pixel due, but the pictures come back
  EXPECT_TRUE(showsImage(shown1(), image1(), {}, qRgb(224, 224, 224)));
  EXPECT_TRUE(showsImage(shown2(), image2(),
                         picture(station->Picture2)->sourceOrigin(),
                         background2()));
}

TEST_F(StationCharts, LeavingTheProcessViewRestoresTheTestTraces) {
  const QPalette kupplung = station->Label_Kupplung->palette();
  tick(5);
  processView();
  station->DrehzahlIst = 500;
  tick(5);
  station->mnuProzesswerte->trigger();
  EXPECT_FALSE(station->mnuProzesswerte->isChecked());
  EXPECT_EQ(station->Label_Graph1_Y[3]->text(), QStringLiteral("75%"));
  EXPECT_EQ(station->Label_Graph1_TimeNow->text(), QStringLiteral("TimeNow"));
  EXPECT_EQ(picture(station->Picture2)->sourceOrigin(), QPoint(0, 0));
  EXPECT_EQ(station->Label_Kupplung->palette(), kupplung);
  // Clean charts: the grid only, then the test traces again.
  EXPECT_TRUE(pixelsOf(image1(), qRgb(0, 0, 255)).empty());
  tick();
  EXPECT_FALSE(pixelsOf(image1(), qRgb(255, 0, 0)).empty());
  EXPECT_TRUE(showsImage(shown2(), image2(), {}, background2()));
}

} // namespace

// A scroll bar tells its new value once a drag of its thumb ends, not at
// every value the thumb passes; an arrow click tells it at once.
TEST_F(StationCharts, ScrollBarsTakeADragAtItsEndAndAnArrowClickAtOnce) {
  processView();
  struct Bar {
    QScrollBar *bar;
    QLabel *scale; // the label that follows it, if any
  };
  const Bar bars[] = {{station->VScroll1, station->Label_Graph1_Y[4]},
                      {station->VScroll2, station->Label_Graph2_Y[4]},
                      {station->HScroll1, station->Label_Graph1_XScale},
                      {station->HScroll2, nullptr}};
  for (const Bar &b : bars) {
    SCOPED_TRACE(b.bar->objectName().toStdString());
    const int before = b.bar->value();
    const QString scaleBefore = b.scale ? b.scale->text() : QString();
    QList<int> told;
    const auto spy = QObject::connect(b.bar, &QScrollBar::valueChanged,
                                      [&](int v) { told << v; });
    int moves = 0;
    testsupport::dragThumb(b.bar, 120, 30, [&] {
      ++moves;
      // The tick reads value(): it must not see the thumb on its way.
      EXPECT_EQ(b.bar->value(), before);
      EXPECT_TRUE(told.isEmpty());
      if (b.scale) {
        EXPECT_EQ(b.scale->text(), scaleBefore);
      }
    });
    ASSERT_EQ(moves, 30);
    ASSERT_EQ(told.size(), 1);
    EXPECT_NE(told.front(), before);
    EXPECT_EQ(told.front(), b.bar->value());
    if (b.scale) {
      EXPECT_NE(b.scale->text(), scaleBefore);
    }

    told.clear();
    const int released = b.bar->value();
    testsupport::clickAddArrow(b.bar);
    EXPECT_EQ(told, QList<int>{b.bar->value()});
    EXPECT_NE(b.bar->value(), released);
    QObject::disconnect(spy);
  }
}

// Equal but for the rounding of one more blend: the kept look is drawn onto
// a transparent pixmap first.
bool sameLook(const QImage &a, const QImage &b) {
  if (a.size() != b.size())
    return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 1 ||
          std::abs(qGreen(p) - qGreen(q)) > 1 ||
          std::abs(qBlue(p) - qBlue(q)) > 1)
        return false;
    }
  return true;
}

TEST_F(StationCharts, FramesLookAsTheStyleDrawsThem) {
  station->show();
  const auto look = [](QWidget *w) {
    QImage out(w->size(), QImage::Format_RGB32);
    out.fill(qRgb(1, 2, 3));
    w->render(&out, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return out;
  };
  const auto frames = station->client->findChildren<QGroupBox *>();
  ASSERT_GE(frames.size(), 7);
  for (QGroupBox *frame : frames) {
    QGroupBox plain(frame->title(), frame->parentWidget());
    plain.setGeometry(frame->geometry());
    plain.setAutoFillBackground(frame->autoFillBackground());
    plain.setBackgroundRole(frame->backgroundRole());
    const QImage kept = look(frame);
    EXPECT_TRUE(sameLook(kept, look(&plain)))
        << frame->objectName().toStdString();
    // Twice: the second paint comes from what the first kept.
    EXPECT_EQ(look(frame), kept) << frame->objectName().toStdString();
  }
  // A disabled frame greys its title; the kept look follows.
  QGroupBox *pump = station->FramePumpe;
  const QImage enabled = look(pump);
  pump->setEnabled(false);
  QGroupBox plain(pump->title(), pump->parentWidget());
  plain.setGeometry(pump->geometry());
  plain.setAutoFillBackground(pump->autoFillBackground());
  plain.setEnabled(false);
  EXPECT_TRUE(sameLook(look(pump), look(&plain)));
  EXPECT_FALSE(sameLook(look(pump), enabled));
}

// Records the paint events of the widgets it watches.
class PaintLog : public QObject {
public:
  void watch(QWidget *w) {
    w->installEventFilter(this);
    painted[w] = QRegion();
    count[w] = 0;
  }
  std::map<const QObject *, QRegion> painted;
  std::map<const QObject *, int> count;

protected:
  bool eventFilter(QObject *o, QEvent *e) override {
    if (e->type() == QEvent::Paint) {
      painted[o] += static_cast<QPaintEvent *>(e)->region();
      ++count[o];
    }
    return false;
  }
};

TEST_F(StationCharts, ChartScrollsWithoutRepaintingTheControlsOverIt) {
  QWidget *p1 = station->Picture1;
  station->show();
  const QDeadlineTimer exposed(10000);
  while (!station->isVisible() || !p1->isVisible()) {
    ASSERT_FALSE(exposed.hasExpired());
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Settle the first paint of the whole window.
  QApplication::processEvents();

  // The controls over chart 1 as the window places them.
  std::vector<QWidget *> over;
  for (QObject *o : station->client->children())
    if (auto *w = qobject_cast<QWidget *>(o);
        w && w != p1 && w != station->Frame3 && w->isVisible() &&
        w->geometry().intersects(p1->geometry()))
      over.push_back(w);
  ASSERT_GE(over.size(), 3u); // the pump group, "Grafik CLS", the balance
  PaintLog log;
  log.watch(p1);
  for (QWidget *w : over) {
    EXPECT_TRUE(w->autoFillBackground()) << w->objectName().toStdString();
    EXPECT_EQ(w->backgroundRole(), QPalette::Window);
    log.watch(w);
    for (QWidget *c : w->findChildren<QWidget *>())
      log.watch(c);
  }

  const QDeadlineTimer done(10000);
  while (log.count[p1] < 5) {
    ASSERT_FALSE(done.hasExpired()) << "the picture is not repainted";
    tick();
    QApplication::processEvents();
  }
  for (const auto &[w, n] : log.count)
    if (w != p1) {
      EXPECT_EQ(n, 0) << w->objectName().toStdString();
    }
  // The picture repaints the image's area only where no control covers it.
  QRegion expected(0, 0, charts::ImageWidth, charts::ImageHeight);
  for (QWidget *w : over)
    expected -= w->geometry();
  // A small screen shows only part of the window; the client scrolls.
  const QWidget *viewport = station->client->parentWidget();
  expected &= QRect(p1->mapFrom(viewport, QPoint(0, 0)), viewport->size());
  EXPECT_EQ(log.painted[p1], expected);

  // What it paints there is its surface, rectangle by rectangle.
  QImage out(p1->size(), QImage::Format_RGB32);
  const QRgb untouched = qRgb(1, 2, 3);
  out.fill(untouched);
  p1->render(&out, QPoint(), expected, QWidget::DrawWindowBackground);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QRgb want = expected.contains(QPoint(x, y)) ? rgbAt(shown1(), x, y)
                                                        : rgb24(untouched);
      ASSERT_EQ(rgbAt(out, x, y), want) << x << "," << y;
    }
}
