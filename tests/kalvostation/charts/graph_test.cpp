// The chart module at pixel level: set-up content, scrolling, markers,
// segments, the copies onto the pictures and the test traces.
#include "kalvostation/charts/graph.h"
#include "pixels.h"

#include <gtest/gtest.h>

#include <limits>

using namespace charts;

namespace {

constexpr QRgb Background1 = qRgb(224, 224, 224);
constexpr QRgb Background2 = qRgb(239, 239, 239);
constexpr QRgb GridInk = qRgb(0, 0, 0);
constexpr QRgb Grey = qRgb(127, 127, 127);
constexpr QRgb Red = qRgb(255, 0, 0);
constexpr QRgb Blue = qRgb(0, 0, 255);
constexpr QRgb Green = qRgb(0, 255, 0);

PixelSet column(int x, int fromY, int toY) {
  PixelSet s;
  for (int y = std::min(fromY, toY); y <= std::max(fromY, toY); ++y)
    s.insert({x, y});
  return s;
}
PixelSet join(PixelSet a, const PixelSet &b) {
  a.insert(b.begin(), b.end());
  return a;
}

class GraphTest : public ::testing::Test {
protected:
  void SetUp() override {
    g.InitPens();
    picture1.setUp(QSize(655, 355), Background1);
    picture2.setUp(QSize(432, 232), Background2);
    g.InitGraph1(&picture1, Background1, GridInk);
    g.InitGraph2(&picture2, Background2, GridInk);
  }
  const QImage &image1() const { return g.MemDC1.image(); }
  const QImage &image2() const { return g.MemDC2.image(); }

  Graph g;
  PictureBuffer picture1, picture2;
};

TEST_F(GraphTest, PensAreTheFourOfTheModule) {
  EXPECT_EQ(g.PenRed.style, PenStyle::Solid);
  EXPECT_EQ(rgb24(g.PenRed.colour), rgb24(Red));
  EXPECT_EQ(rgb24(g.PenBlue.colour), rgb24(Blue));
  EXPECT_EQ(rgb24(g.PenGreen.colour), rgb24(Green));
  EXPECT_EQ(g.PenGrid.style, PenStyle::Dot);
  EXPECT_EQ(rgb24(g.PenGrid.colour), rgb24(Grey));
}

TEST_F(GraphTest, SetUpDrawsTheGridIntoTheImageAndSelectsPenGrid) {
  for (const QImage *image : {&image1(), &image2()}) {
    ASSERT_EQ(image->size(), QSize(650, 350));
    PixelSet grid;
    for (int y = 50; y <= 300; y += 50)
      for (int x = 0; x < 650; ++x)
        grid.insert({x, y});
    for (int x = 50; x <= 600; x += 50)
      grid = join(grid, column(x, 0, 349));
    EXPECT_EQ(pixelsOf(*image, GridInk), grid);
  }
  EXPECT_EQ(rgbAt(image1(), 649, 0), rgb24(Background1));
  EXPECT_EQ(rgbAt(image2(), 649, 0), rgb24(Background2));
  EXPECT_EQ(g.MemDC1.selectedPen(), &g.PenGrid);
  EXPECT_EQ(g.MemDC2.selectedPen(), &g.PenGrid);
  for (int y : g.LastY)
    EXPECT_EQ(y, 0);
}

TEST_F(GraphTest, ScrollMovesOnePixelLeftAndKeepsColumn649) {
  const QImage before = image1().copy();
  g.ScrollGraph1(1);
  for (int y = 0; y < 350; ++y) {
    for (int x = 0; x < 649; ++x)
      ASSERT_EQ(image1().pixel(x, y), before.pixel(x + 1, y)) << x << "," << y;
    ASSERT_EQ(image1().pixel(649, y), before.pixel(649, y));
  }
  // Scrolling does not update the picture.
  EXPECT_EQ(rgbAt(picture1.content(), 600, 0), rgb24(Background1));
}

TEST_F(GraphTest, Column649KeepsItsSetUpContentThroughTicks) {
  const QImage before = image1().copy();
  std::int32_t z1 = 0, z2 = 0;
  lab::VbRandom random;
  for (int i = 0; i < 700; ++i)
    testTick(g, z1, z2, random);
  for (int y = 0; y < 350; ++y)
    ASSERT_EQ(image1().pixel(649, y), before.pixel(649, y)) << y;
}

TEST_F(GraphTest, HorizontalGridLinesRunOn) {
  for (int step = 1; step <= 700; ++step)
    g.ScrollGraph1(step);
  // Only the grid rows hold ink, through the whole width; the marker
  // columns' dots lie on them.
  for (int x = 0; x < 650; ++x) {
    const QRgb onLine = rgbAt(image1(), x, 100);
    ASSERT_TRUE(onLine == rgb24(GridInk) || onLine == rgb24(Grey)) << x;
    ASSERT_EQ(rgbAt(image1(), x, 101), rgb24(Background1)) << x;
  }
}

TEST_F(GraphTest, MarkerColumnOnEveryFiftiethStep) {
  const struct {
    std::int32_t step;
    bool marker;
  } cases[] = {{0, true},
               {1, false},
               {49, false},
               {50, true},
               {100, true},
               {-50, true},
               {-1, false},
               {2147483550, true},
               {std::numeric_limits<std::int32_t>::max(), false}};
  PixelSet dots;
  for (int y = 0; y < 350; y += 2)
    dots.insert({648, y});
  for (const auto &c : cases) {
    g.ResetImage1();
    g.ScrollGraph1(c.step);
    EXPECT_EQ(pixelsOf(image1(), Grey), c.marker ? dots : PixelSet{})
        << "step " << c.step;
    EXPECT_EQ(g.MemDC1.selectedPen(), &g.PenGrid);
  }
}

TEST_F(GraphTest, TicksLeaveAMarkerEveryFiftySteps) {
  std::int32_t z1 = 0, z2 = 0;
  lab::VbRandom random;
  for (int i = 0; i < 101; ++i)
    testTick(g, z1, z2, random);
  // Steps 0, 50 and 100, moved left once per later step.
  PixelSet markers;
  for (int x = 0; x < 650; ++x)
    if (rgbAt(image1(), x, 2) == rgb24(Grey))
      markers.insert({x, 2});
  EXPECT_EQ(markers, (PixelSet{{548, 2}, {598, 2}, {648, 2}}));
  EXPECT_EQ(z1, 101);
  EXPECT_EQ(z2, 101);
}

TEST_F(GraphTest, PixelInColumn648ReachesColumn0After648Steps) {
  constexpr QRgb Mark = qRgb(1, 2, 3);
  g.MemDC1.setPixel(648, 11, Mark);
  for (int step = 1; step <= 647; ++step)
    g.ScrollGraph1(step);
  EXPECT_EQ(pixelsOf(image1(), Mark), (PixelSet{{1, 11}}));
  g.ScrollGraph1(648);
  EXPECT_EQ(pixelsOf(image1(), Mark), (PixelSet{{0, 11}}));
  g.ScrollGraph1(649);
  EXPECT_TRUE(pixelsOf(image1(), Mark).empty());
}

TEST_F(GraphTest, FirstSegmentStartsAtTheTopEdge) {
  g.PlotGraph1(175, 0, g.PenRed);
  EXPECT_EQ(pixelsOf(image1(), Red),
            join(column(647, 0, 87), column(648, 88, 174)));
  EXPECT_EQ(g.LastY[0], 175);
  EXPECT_EQ(g.MemDC1.selectedPen(), &g.PenGrid);
  // The next segment starts where this one ended, one column further left
  // after the scroll; the end point itself is set by that next segment.
  g.ScrollGraph1(1);
  g.PlotGraph1(175, 0, g.PenRed);
  EXPECT_EQ(rgbAt(image1(), 647, 175), rgb24(Red));
  EXPECT_EQ(rgbAt(image1(), 648, 175), rgb24(Background1));
}

TEST_F(GraphTest, PlotCopiesTheImageOntoItsPicture) {
  g.PlotGraph1(300, 0, g.PenRed);
  const QImage &shown = picture1.content();
  for (int y = 0; y < 355; ++y)
    for (int x = 0; x < 655; ++x) {
      const QRgb expected =
          x < 650 && y < 350 ? rgbAt(image1(), x, y) : rgb24(Background1);
      ASSERT_EQ(rgbAt(shown, x, y), expected) << x << "," << y;
    }
}

TEST_F(GraphTest, Picture2ShowsThePartOfTheImageThatFits) {
  g.PlotGraph2(100, 1, g.PenBlue);
  for (QPoint origin : {QPoint(0, 0), QPoint(218, 0)}) {
    picture2.setSourceOrigin(origin);
    g.PlotGraph2(100, 1, g.PenBlue);
    const QImage &shown = picture2.content();
    ASSERT_EQ(shown.size(), QSize(432, 232));
    for (int y = 0; y < 232; ++y)
      for (int x = 0; x < 432; ++x)
        ASSERT_EQ(rgbAt(shown, x, y),
                  rgbAt(image2(), x + origin.x(), y + origin.y()))
            << x << "," << y;
  }
  // The newest column is seen only from the right-hand part.
  EXPECT_EQ(rgbAt(picture2.content(), 648 - 218, 99), rgb24(Blue));
}

TEST_F(GraphTest, TraceOutsideTheTableDrawsNothing) {
  const QImage before = image1().copy();
  g.PlotGraph1(100, static_cast<std::uint8_t>(slot::Count), g.PenRed);
  g.PlotGraph1(100, 255, g.PenRed);
  EXPECT_EQ(image1(), before);
  EXPECT_EQ(rgbAt(picture1.content(), 100, 100), rgb24(Background1));
}

TEST_F(GraphTest, SlotsAreSharedAcrossCharts) {
  // A trace number names one slot, whichever chart draws it.
  g.PlotGraph1(40, 3, g.PenRed);
  g.PlotGraph2(200, 3, g.PenBlue);
  EXPECT_EQ(pixelsOf(image2(), Blue),
            join(column(647, 40, 120), column(648, 121, 199)));
}

TEST_F(GraphTest, ResetRestoresTheSetUpContentInPlace) {
  const QImage setUp = image1().copy();
  const uchar *bits = image1().constBits();
  std::int32_t z1 = 0, z2 = 0;
  lab::VbRandom random;
  for (int i = 0; i < 60; ++i)
    testTick(g, z1, z2, random);
  ASSERT_NE(image1(), setUp);
  g.ResetImage1();
  EXPECT_EQ(image1(), setUp);
  EXPECT_EQ(image1().constBits(), bits);
  EXPECT_EQ(g.MemDC1.selectedPen(), &g.PenGrid);
}

TEST_F(GraphTest, FirstTickDrawsTheThreeTestTraces) {
  std::int32_t z1 = 0, z2 = 0;
  lab::VbRandom random;
  testTick(g, z1, z2, random);
  // sin 0 -> 175 on chart 1; cos 0 -> 349 and the first random number
  // 0.7055475 -> 298 on chart 2, all from y = 0.
  EXPECT_EQ(pixelsOf(image1(), Red),
            join(column(647, 0, 87), column(648, 88, 174)));
  const PixelSet green = join(column(647, 0, 149), column(648, 150, 297));
  EXPECT_EQ(pixelsOf(image2(), Green), green);
  PixelSet blue = join(column(647, 0, 174), column(648, 175, 348));
  for (const auto &p : green)
    blue.erase(p);
  EXPECT_EQ(pixelsOf(image2(), Blue), blue);
  EXPECT_EQ(g.LastY[slot::Sine], 175);
  EXPECT_EQ(g.LastY[slot::Cosine], 349);
  EXPECT_EQ(g.LastY[slot::Random], 298);
  // Every grey dot is the first marker's, in the newest column.
  const PixelSet grey = pixelsOf(image1(), Grey);
  EXPECT_FALSE(grey.empty());
  for (const auto &p : grey)
    EXPECT_EQ(p.first, 648);
}

TEST(TestTraces, ValuesRoundHalfToEvenAndStayInTheirRange) {
  const auto v = testValues(16, 47, 0.5);
  EXPECT_EQ(v.y0, 349); // 348.93
  EXPECT_EQ(v.y1, 173); // 172.84
  EXPECT_EQ(v.y2, 262); // 262 exactly
  EXPECT_EQ(testValues(0, 0, 0.0).y0, 175);
  EXPECT_EQ(testValues(0, 0, 0.0).y2, 175);
  // 0.5 * 174 + 175 = 262 and 0.25 * 174 + 175 = 218.5 -> 218 (even).
  EXPECT_EQ(testValues(0, 0, 0.25).y2, 218);

  lab::VbRandom random;
  int low = 1000, high = -1000, lowR = 1000, highR = -1000;
  for (int n = 0; n < 5000; ++n) {
    const auto t = testValues(n, n, random.next());
    low = std::min({low, int(t.y0), int(t.y1)});
    high = std::max({high, int(t.y0), int(t.y1)});
    lowR = std::min(lowR, int(t.y2));
    highR = std::max(highR, int(t.y2));
  }
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 349);
  EXPECT_GE(lowR, 175);
  EXPECT_LE(highR, 349);
}

TEST(TestTraces, StepCountersWrapAtAMultipleOfFifty) {
  EXPECT_EQ(nextStep(0), 1);
  EXPECT_EQ(nextStep(2147483598), 2147483599);
  EXPECT_EQ(nextStep(2147483599), 0);
  EXPECT_EQ(nextStep(std::numeric_limits<std::int32_t>::max()), 0);
  EXPECT_EQ(2147483600 % MarkerEvery, 0);
}

} // namespace
