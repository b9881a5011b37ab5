// The chart's tick at pixel level: segments, scrolling, grid lines, time
// stamps, hidden traces and a second Init.

#include "graph/Graph.h"
#include "graph/com/errorinfo.h"
#include "graph/sharedstate.h"
#include "graphtestsupport.h"

#include <QBackingStore>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace kurvolin;
using namespace kurvolin::com;

namespace {

constexpr QRgb White = 0xFFFFFFFF;
const QRgb Grey = qRgb(128, 128, 128);
const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);

// A control after Init with trace 1 red and trace 2 green, the others
// hidden, and the shared values at their load state.
class Chart : public testing::Test {
protected:
  void SetUp() override {
    graphtest::writeFile(folder_.ini(),
                         "[Graph]\r\nWert1=255\r\nWert2=65280\r\n");
    SharedState &s = sharedState();
    s.Werte.fill(0);
    s.LastY.fill(0);
    s.TimerCounter = 1; // no grid line, no time stamp unless a test asks
    clock_.setTime(QTime(9, 5, 7));
    graph_.setClock(clock_);
    ASSERT_EQ(graph_.Init(QStringLiteral("Graph")), S_OK);
    for (int i = 3; i <= 8; ++i)
      graph_.lbl_Wert_Click(i);
  }
  const QImage &bitmap() const {
    return *gdi::bitmapImage(sharedState().hBitmap);
  }
  const QImage &picture() const { return graph_.Pic->canvas(); }
  bool pictureShowsBitmap() const {
    return picture().copy(0, 0, 500, 280) == bitmap();
  }
  int rowsIn(int column, QRgb colour) const {
    int n = 0;
    for (int y = 0; y < 280; ++y)
      n += bitmap().pixel(column, y) == colour;
    return n;
  }

  graphtest::SettingsFolder folder_;
  lab::ManualClock clock_;
  Graph graph_;
};

// The cell of a time stamp written at (x, 265).
QRect stampCell(int x) {
  const QFontMetrics m(gdi::defaultFont());
  return QRect(x, 265, m.horizontalAdvance(QStringLiteral("00:00:00")),
               std::min(m.height(), 15));
}

// The stamp as the memory context writes it.
QImage stampOf(const QString &text) {
  const gdi::Handle dc = gdi::CreateCompatibleDC(0);
  const gdi::Handle bmp = gdi::CreateCompatibleBitmap(dc, 500, 280);
  gdi::SelectObject(dc, bmp);
  gdi::TextOut(dc, 440, 265, text);
  const QImage cell = gdi::bitmapImage(bmp)->copy(stampCell(440));
  gdi::DeleteDC(dc);
  gdi::DeleteObject(bmp);
  return cell;
}

} // namespace

TEST_F(Chart, TickDrawsShownTracesAtTheirRowsAndShowsTheChart) {
  graph_.Update(50, 1);
  graph_.Update(-10, 2);
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(sharedState().LastY[1], 130);
  EXPECT_EQ(sharedState().LastY[2], 286);
  EXPECT_EQ(sharedState().TimerCounter, 2);
  // The first segment of a trace starts at the top row; trace 2 is drawn
  // after trace 1 and over it.
  EXPECT_EQ(bitmap().pixel(497, 0), Green);
  EXPECT_EQ(bitmap().pixel(498, 100), Red);
  EXPECT_EQ(bitmap().pixel(498, 130), Red);
  EXPECT_EQ(bitmap().pixel(498, 131), White);
  EXPECT_EQ(bitmap().pixel(498, 279), Green); // below the range, clipped
  EXPECT_EQ(rowsIn(499, Red), 0);
  EXPECT_TRUE(pictureShowsBitmap());

  // The next tick moves the chart one pixel left; a flat value draws a
  // flat segment at the right edge.
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(bitmap().pixel(496, 0), Green);
  EXPECT_EQ(bitmap().pixel(497, 100), Red);
  EXPECT_EQ(bitmap().pixel(498, 130), Red);
  EXPECT_EQ(bitmap().pixel(498, 100), White);
  EXPECT_TRUE(pictureShowsBitmap());
}

TEST_F(Chart, BoundsAreReadAtEveryTickAndOnlyChangeLaterSegments) {
  graph_.Update(50, 1);
  graph_.Timer_Picture_Timer();
  const QImage before = bitmap().copy(0, 0, 497, 280);
  graph_.Text_Picture_Upper->setText(QStringLiteral("50"));
  graph_.Text_Picture_Lower->setText(QStringLiteral("-50"));
  EXPECT_EQ(graph_.Label_Graph_25->text(), QStringLiteral("-25"));
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(sharedState().LastY[1], 0); // 50 is the new upper bound
  EXPECT_EQ(bitmap().copy(0, 0, 496, 280), before.copy(1, 0, 496, 280));
}

TEST_F(Chart, EqualBoundsKeepTheChartMovingWithoutSegments) {
  graph_.Update(50, 1);
  graph_.Timer_Picture_Timer();
  graph_.Text_Picture_Lower->setText(QStringLiteral("100"));
  const auto lastY = sharedState().LastY;
  const QImage before = bitmap();
  graph_.Timer_Picture_Timer();
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(sharedState().LastY, lastY);
  EXPECT_EQ(sharedState().TimerCounter, 4);
  EXPECT_EQ(bitmap().copy(0, 0, 496, 280), before.copy(2, 0, 496, 280));
  EXPECT_EQ(rowsIn(498, Red), 0);
  EXPECT_TRUE(pictureShowsBitmap()); // still shown as it moves
  // With a range again the trace carries on from its last row.
  graph_.Text_Picture_Lower->setText(QStringLiteral("0"));
  graph_.Update(0, 1);
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(bitmap().pixel(497, 131), Red);
  EXPECT_EQ(sharedState().LastY[1], 260);
}

TEST_F(Chart, RowsBeyondSixteenBitsAreHeldAtTheEnds) {
  graph_.Update(1e9, 1);
  graph_.Update(-1e300, 2);
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(sharedState().LastY[1], -32768);
  EXPECT_EQ(sharedState().LastY[2], 32767);
  graph_.Update(50, 1);
  graph_.Timer_Picture_Timer(); // and the chart goes on ticking
  EXPECT_EQ(sharedState().LastY[1], 130);
}

TEST_F(Chart, TickZeroDrawsGridLineAndTimeStampTogether) {
  graph_.CheckHGridlines->setChecked(true);
  graph_.lbl_Wert_Click(2); // only trace 1 shown
  graph_.Update(50, 1);
  sharedState().TimerCounter = 0;
  graph_.Timer_Picture_Timer();
  // The grid line under the segment: dotted grey on column 498, the
  // segment (from row 0 down to row 130) drawn over it.
  EXPECT_EQ(bitmap().pixel(498, 0), Grey);
  EXPECT_EQ(bitmap().pixel(498, 4), White);
  EXPECT_EQ(bitmap().pixel(498, 100), Red);
  EXPECT_EQ(bitmap().pixel(498, 200), (200 / 3) % 2 == 0 ? Grey : White);
  EXPECT_GT(rowsIn(498, Grey), 60);
  const QImage stamp = stampOf(QStringLiteral("09:05:07"));
  EXPECT_EQ(bitmap().copy(stampCell(440)), stamp);

  // Tick 1: both move left, nothing new.
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(rowsIn(498, Grey), 0);
  EXPECT_GT(rowsIn(497, Grey), 60);
  EXPECT_EQ(bitmap().copy(stampCell(439)), stamp);

  // Tick 50: a grid line, no stamp; 150: both; after 32760 comes 0.
  struct Case {
    int counter;
    bool grid, stamp;
  };
  const Case cases[] = {{50, true, false},
                        {100, true, false},
                        {150, true, true},
                        {75, false, false},
                        {32761, true, true}};
  clock_.setTime(QTime(23, 59, 58));
  const QImage late = stampOf(QStringLiteral("23:59:58"));
  for (const Case &c : cases) {
    graph_.Update(0, 1); // the segment stays at the bottom, out of the way
    sharedState().LastY[1] = 260;
    sharedState().TimerCounter = c.counter;
    graph_.Timer_Picture_Timer();
    EXPECT_EQ(rowsIn(498, Grey) > 60, c.grid) << c.counter;
    EXPECT_EQ(bitmap().copy(stampCell(440)) == late, c.stamp) << c.counter;
  }
  EXPECT_EQ(sharedState().TimerCounter, 1);

  // Without the switch, tick 0 still writes the stamp, but no line.
  graph_.CheckHGridlines->setChecked(false);
  clock_.setTime(QTime(8, 0, 0));
  sharedState().TimerCounter = 0;
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(rowsIn(498, Grey), 0);
  EXPECT_EQ(bitmap().copy(stampCell(440)), stampOf(QStringLiteral("08:00:00")));
}

TEST_F(Chart, HiddenTraceStartsAgainWhereItsLastSegmentEnded) {
  graph_.lbl_Wert_Click(2);
  graph_.Update(50, 1);
  graph_.Timer_Picture_Timer();
  graph_.lbl_Wert_Click(1);
  graph_.Update(10, 1); // row 234
  const QImage before = bitmap();
  for (int k = 0; k < 3; ++k)
    graph_.Timer_Picture_Timer();
  EXPECT_EQ(sharedState().LastY[1], 130);
  // Nothing shown: the bitmap moves unseen and gains no red.
  EXPECT_EQ(rowsIn(498, Red), 0);
  EXPECT_EQ(bitmap().copy(0, 0, 494, 280), before.copy(3, 0, 494, 280));
  graph_.lbl_Wert_Click(1);
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(sharedState().LastY[1], 234);
  for (int y : {131, 180, 233})
    EXPECT_EQ(bitmap().pixel(497, y), Red) << y; // the steep jump
  EXPECT_TRUE(pictureShowsBitmap());
}

TEST_F(Chart, SecondInitKeepsPictureValuesAndHiddenFlags) {
  graph_.Update(40, 1);
  graph_.Update(60, 2);
  for (int k = 0; k < 5; ++k)
    graph_.Timer_Picture_Timer();
  graph_.lbl_Wert_Click(2);
  const QImage shown = picture();
  const auto werte = sharedState().Werte;
  const auto lastY = sharedState().LastY;
  const auto counter = sharedState().TimerCounter;
  const gdi::Handle oldBitmap = sharedState().hBitmap;

  ASSERT_EQ(graph_.Init(QStringLiteral("Graph")), S_OK);
  EXPECT_NE(sharedState().hBitmap, oldBitmap);
  EXPECT_FALSE(gdi::isBitmap(oldBitmap));
  EXPECT_EQ(picture(), shown);
  EXPECT_TRUE(pictureShowsBitmap()); // the new bitmap carries the picture on
  EXPECT_EQ(sharedState().Werte, werte);
  EXPECT_EQ(sharedState().LastY, lastY);
  EXPECT_EQ(sharedState().TimerCounter, counter);
  EXPECT_TRUE(graph_.isLineHidden(2));
  EXPECT_FALSE(graph_.isLineHidden(1));
  graph_.Timer_Picture_Timer();
  EXPECT_EQ(bitmap().copy(0, 0, 496, 280), shown.copy(1, 0, 496, 280));
}

TEST_F(Chart, ValueLinesLieOverThePictureNotInTheBitmap) {
  graph_.CheckVGridlines->setChecked(true);
  ASSERT_EQ(graph_.Init(QStringLiteral("Graph")), S_OK);
  graph_.Timer_Picture_Timer();
  const QPoint o = graph_.Pic->clientOrigin();
  for (int y : {72, 136, 200})
    for (int x = 0; x < 450; ++x)
      ASSERT_EQ(bitmap().pixel(x, y), White) << x << "," << y;
  const QImage screen = graph_.Pic->grab().toImage();
  int dark = 0;
  for (int x = 0; x < 450; ++x)
    dark += qGray(screen.pixel(o.x() + x, o.y() + 136)) < 100;
  EXPECT_GT(dark, 100);
  EXPECT_LT(dark, 450); // dotted
}

TEST_F(Chart, PictureRepaintsTheRectanglesItIsAskedFor) {
  graph_.Update(80, 1);
  for (int i = 0; i < 20; ++i)
    graph_.Timer_Picture_Timer();
  ASSERT_TRUE(pictureShowsBitmap());
  const QPoint o = graph_.Pic->clientOrigin();
  // Two rectangles, as controls lying over it would leave: one across the
  // newest columns, one over the border's corner.
  const QRect newest(o.x() + 480, o.y() + 20, 19, 100);
  const QRect corner(0, 0, 40, 30);
  QImage out(graph_.Pic->size(), QImage::Format_RGB32);
  const QRgb untouched = qRgb(1, 2, 3);
  out.fill(untouched);
  graph_.Pic->render(&out, QPoint(), QRegion(newest) + corner);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QPoint at(x, y);
      if (newest.contains(at)) {
        ASSERT_EQ(out.pixel(at), picture().pixel(at - o)) << x << "," << y;
      } else if (!corner.contains(at)) {
        ASSERT_EQ(out.pixel(at), untouched) << x << "," << y;
      }
    }
  EXPECT_NE(out.pixel(0, 0), untouched); // the border
  EXPECT_EQ(out.pixel(o + QPoint(5, 5)), picture().pixel(5, 5));
}

namespace {
// The regions a widget was asked to paint.
class PaintLog : public QObject {
public:
  explicit PaintLog(QWidget *w) { w->installEventFilter(this); }
  std::vector<QRegion> regions;

protected:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint)
      regions.push_back(static_cast<QPaintEvent *>(e)->region());
    return false;
  }
};
} // namespace

TEST_F(Chart, ShownPictureLooksAsAFullPaintAtEveryTick) {
  // The dotted value lines lie over the picture and must stay where they
  // are while it scrolls under them; the grid line and a time stamp come
  // within the ticks. The picture paints the chart's area from its canvas
  // (on X11 a server-side scroll of the backing store costs the X server
  // two copies of the area instead of one) and leaves its border alone.
  graph_.CheckVGridlines->setChecked(true);
  graph_.CheckHGridlines->setChecked(true);
  ASSERT_EQ(graph_.Init(QStringLiteral("Graph")), S_OK);
  graph_.Timer_Picture->stop(); // the test ticks
  graph_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph_));
  PaintLog log(graph_.Pic);
  const auto paintedOnce = [&] {
    const QDeadlineTimer deadline(5000);
    while (log.regions.empty() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !log.regions.empty();
  };
  const QPoint o = graph_.Pic->clientOrigin();
  const QRect client(o, QSize(500, 280));
  const auto screen = [&] {
    auto *store = dynamic_cast<QImage *>(graph_.backingStore()->paintDevice());
    const QPoint at = graph_.Pic->mapTo(&graph_, o);
    return store ? store->copy(QRect(at, client.size()))
                       .convertToFormat(QImage::Format_RGB32)
                 : QImage();
  };
  QCoreApplication::processEvents();
  log.regions.clear();

  sharedState().TimerCounter = 140;
  for (int i = 0; i < 24; ++i) {
    graph_.Update(50 + 40 * std::sin(i / 3.0), 1);
    graph_.Update(20 + i, 2);
    graph_.Timer_Picture_Timer();
    if (i % 3 == 1)
      continue; // two ticks before one paint, now and then
    ASSERT_TRUE(paintedOnce()) << i;
    EXPECT_TRUE(log.regions.back().subtracted(client).isEmpty()) << i;
    // The screen shows the picture with the lines over it, as a full
    // paint of it would.
    const QImage shown = graph_.Pic->grab(client).toImage().convertToFormat(
        QImage::Format_RGB32);
    ASSERT_EQ(screen(), shown) << i;
    log.regions.clear();
  }
}

TEST_F(Chart, DrawPointIsPublicForHostsOwnTraces) {
  const gdi::Handle pen = sharedState().hLinePen[1];
  ASSERT_EQ(graph_.DrawPoint(100, 12, pen), S_OK);
  EXPECT_EQ(sharedState().LastY[12], 100);
  EXPECT_EQ(bitmap().pixel(497, 50), Red);
  EXPECT_TRUE(pictureShowsBitmap());
  EXPECT_EQ(graph_.DrawPoint(10, 15, pen), controlError(9));
  EXPECT_EQ(sharedState().LastY[12], 100);
  ASSERT_EQ(graph_.Refreshs(1), S_OK);
  EXPECT_EQ(bitmap().pixel(496, 50), Red);
}

TEST_F(Chart, DrawPointWithoutAPenDrawsNothingAndSucceeds) {
  const gdi::Handle pen = sharedState().hLinePen[1];
  ASSERT_EQ(graph_.DrawPoint(100, 14, pen), S_OK);
  const QImage before = bitmap();
  // The null handle, and handles that are no pen: the grid pen and one
  // that names nothing.
  for (const gdi::Handle notAPen :
       {gdi::Handle(0), sharedState().hMemDC, gdi::Handle(0x7ffffff0)}) {
    ASSERT_EQ(graph_.DrawPoint(10, 14, notAPen), S_OK) << notAPen;
    EXPECT_EQ(bitmap(), before) << notAPen;
    EXPECT_EQ(sharedState().LastY[14], 10) << notAPen;
    EXPECT_TRUE(pictureShowsBitmap());
    ASSERT_EQ(graph_.DrawPoint(100, 14, 0), S_OK);
  }
  // The trace goes on from the row it was left at.
  ASSERT_EQ(graph_.DrawPoint(200, 14, 0), S_OK);
  EXPECT_NE(bitmap().pixel(497, 200), Red);
  ASSERT_EQ(graph_.DrawPoint(260, 14, pen), S_OK);
  EXPECT_EQ(bitmap().pixel(497, 200), Red);
  EXPECT_EQ(graph_.DrawPoint(10, 15, 0), controlError(9));
}
