// The drawing layer at pixel level: which pixels a line sets, dotted pens,
// overlapping copies and clipping.
#include "kalvostation/charts/surface.h"
#include "pixels.h"

#include <gtest/gtest.h>

using charts::Pen;
using charts::PenStyle;
using charts::Surface;

namespace {

constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb Ink = qRgb(200, 0, 0);

struct LineCase {
  const char *name;
  QPoint from, to;
  PixelSet expected;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTest, LightsOnePixelPerMajorStepWithoutTheEndPoint) {
  const LineCase &c = GetParam();
  Surface dc;
  dc.create(700, 400, White);
  const Pen pen{PenStyle::Solid, Ink};
  dc.selectPen(pen);
  dc.moveTo(c.from.x(), c.from.y());
  dc.lineTo(c.to.x(), c.to.y());
  EXPECT_EQ(pixelsOf(dc.image(), Ink), c.expected);
  EXPECT_EQ(dc.position(), c.to);
}

PixelSet column(int x, int fromY, int toY) { // inclusive, either direction
  PixelSet s;
  for (int y = std::min(fromY, toY); y <= std::max(fromY, toY); ++y)
    s.insert({x, y});
  return s;
}
PixelSet join(PixelSet a, const PixelSet &b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The chart segments run from column 647 to 648; a steep one changes column
// half way, and a segment passing exactly between two columns keeps the
// left one.
INSTANTIATE_TEST_SUITE_P(
    Segments, LineTest,
    ::testing::Values(
        LineCase{"level", {647, 5}, {648, 5}, {{647, 5}}},
        LineCase{"oneDown", {647, 5}, {648, 6}, {{647, 5}}},
        LineCase{"oneUp", {647, 5}, {648, 4}, {{647, 5}}},
        LineCase{"downEven",
                 {647, 0},
                 {648, 10},
                 join(column(647, 0, 5), column(648, 6, 9))},
        LineCase{"downOdd",
                 {647, 0},
                 {648, 9},
                 join(column(647, 0, 4), column(648, 5, 8))},
        LineCase{"upEven",
                 {647, 10},
                 {648, 0},
                 join(column(647, 10, 5), column(648, 4, 1))},
        LineCase{"fullSwing",
                 {647, 349},
                 {648, 1},
                 join(column(647, 349, 175), column(648, 174, 2))},
        LineCase{"vertical", {648, 0}, {648, 350}, column(648, 0, 349)},
        LineCase{"horizontal",
                 {0, 50},
                 {650, 50},
                 [] {
                   PixelSet s;
                   for (int x = 0; x < 650; ++x)
                     s.insert({x, 50});
                   return s;
                 }()},
        // Flat lines: between two rows the upper one is lit.
        LineCase{"flatDown", {0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        LineCase{"flatUp", {0, 2}, {4, 0}, {{0, 2}, {1, 1}, {2, 1}, {3, 0}}},
        LineCase{"flatLeft", {4, 0}, {0, 2}, {{4, 0}, {3, 0}, {2, 1}, {1, 1}}},
        LineCase{
            "diagonal", {10, 10}, {13, 13}, {{10, 10}, {11, 11}, {12, 12}}},
        LineCase{"point", {7, 7}, {7, 7}, {}}),
    [](const ::testing::TestParamInfo<LineCase> &info) {
      return std::string(info.param.name);
    });

TEST(Surface, DottedPenSetsEveryOtherPixelAndKeepsTheGaps) {
  Surface dc;
  dc.create(650, 350, White);
  dc.setPixel(648, 1, qRgb(0, 0, 255)); // in a gap: stays
  dc.setPixel(648, 2, qRgb(0, 0, 255)); // under a dot: painted over
  const Pen grid{PenStyle::Dot, qRgb(127, 127, 127)};
  dc.selectPen(grid);
  dc.moveTo(648, 0);
  dc.lineTo(648, 350);
  PixelSet dots;
  for (int y = 0; y < 350; y += 2)
    dots.insert({648, y});
  EXPECT_EQ(pixelsOf(dc.image(), qRgb(127, 127, 127)), dots);
  EXPECT_EQ(rgbAt(dc.image(), 648, 1), rgb24(qRgb(0, 0, 255)));
}

TEST(Surface, LinesAreClippedToTheImage) {
  Surface dc;
  dc.create(10, 10, White);
  const Pen pen{PenStyle::Solid, Ink};
  dc.selectPen(pen);
  dc.moveTo(5, -20);
  dc.lineTo(5, 30);
  dc.moveTo(-3, 100);
  dc.lineTo(30, 100);
  EXPECT_EQ(pixelsOf(dc.image(), Ink), column(5, 0, 9));
}

TEST(Surface, SelectPenReturnsThePreviousPen) {
  Surface dc;
  dc.create(4, 4, White);
  const Pen a{PenStyle::Solid, Ink}, b{PenStyle::Dot, White};
  EXPECT_EQ(dc.selectPen(a), nullptr);
  EXPECT_EQ(dc.selectPen(b), &a);
  EXPECT_EQ(dc.selectedPen(), &b);
}

// Each pixel holds its own coordinates, so every move is visible.
Surface numbered(int w, int h) {
  Surface dc;
  dc.create(w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      dc.setPixel(x, y, qRgb(x, y, 7));
  return dc;
}

TEST(Surface, OverlappingCopyMovesEveryColumnOnce) {
  Surface dc = numbered(8, 3);
  dc.copyArea(0, 0, 7, 3, 1, 0); // one to the left
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(rgbAt(dc.image(), x, y), rgb24(qRgb(x + 1, y, 7)));
    EXPECT_EQ(rgbAt(dc.image(), 7, y), rgb24(qRgb(7, y, 7))); // kept
  }
  Surface down = numbered(3, 6);
  down.copyArea(0, 1, 3, 5, 0, 0); // one down: rows overlap the other way
  for (int y = 1; y < 6; ++y)
    EXPECT_EQ(rgbAt(down.image(), 2, y), rgb24(qRgb(2, y - 1, 7)));
}

TEST(Surface, CopiesAreClippedToBothImages) {
  Surface src = numbered(6, 4);
  QImage dst(3, 3, QImage::Format_RGB32);
  dst.fill(White);
  charts::copyImageArea(dst, 0, 0, src.image(), 4, 1, 10, 10);
  EXPECT_EQ(rgbAt(dst, 0, 0), rgb24(qRgb(4, 1, 7)));
  EXPECT_EQ(rgbAt(dst, 1, 2), rgb24(qRgb(5, 3, 7)));
  EXPECT_EQ(rgbAt(dst, 2, 0), rgb24(White)); // beyond the source
  charts::copyImageArea(dst, -1, -1, src.image(), 0, 0, 2, 2);
  EXPECT_EQ(rgbAt(dst, 0, 0), rgb24(qRgb(1, 1, 7)));

  Surface self = numbered(4, 4);
  self.copyArea(2, 2, 5, 5, 0, 0);
  EXPECT_EQ(rgbAt(self.image(), 3, 3), rgb24(qRgb(1, 1, 7)));
  self.copyArea(0, 0, 2, 2, 10, 10); // source outside: nothing
  EXPECT_EQ(rgbAt(self.image(), 0, 0), rgb24(qRgb(0, 0, 7)));
}

TEST(Surface, ATurnedRingDrawsAndCopiesAtTheImagesCoordinates) {
  // Three scrolls turn one ring; the same scrolls as row-by-row copies
  // move the pixels of the other. Whatever follows gives the same image.
  Surface turned = numbered(8, 6), moved = numbered(8, 6);
  for (int i = 0; i < 3; ++i) {
    turned.scrollLeft();
    for (int y = 0; y < 6; ++y)
      moved.copyArea(0, y, 7, 1, 1, y);
  }
  ASSERT_EQ(turned.ringStart(), 3);
  ASSERT_EQ(moved.ringStart(), 0);
  const Pen red{PenStyle::Solid, qRgb(255, 0, 0)};
  for (Surface *dc : {&turned, &moved}) {
    dc->copyArea(1, 2, 6, 3, 0, 0); // across the ring's seam, overlapping
    dc->copyArea(0, 0, 3, 2, 4, 3);
    dc->selectPen(red);
    dc->moveTo(7, 5);
    dc->lineTo(0, 0);
    dc->setPixel(4, 1, qRgb(1, 2, 3));
  }
  EXPECT_EQ(turned.image(), moved.image());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(turned.pixel(x, y), turned.image().pixel(x, y))
          << x << "," << y;
}

} // namespace
