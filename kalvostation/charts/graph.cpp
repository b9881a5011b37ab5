#include "kalvostation/charts/graph.h"

#include "common/textforms.h"

#include <cmath>

namespace charts {

void Graph::InitPens() {
  PenRed = {PenStyle::Solid, qRgb(255, 0, 0)};
  PenBlue = {PenStyle::Solid, qRgb(0, 0, 255)};
  PenGreen = {PenStyle::Solid, qRgb(0, 255, 0)};
  PenGrid = {PenStyle::Dot, qRgb(127, 127, 127)};
}

void Graph::reset(Surface &dc, QRgb background, QRgb grid) {
  dc.fill(background);
  // The grid as the set-up draws it onto the picture, with a solid pen in
  // the picture's foreground colour: six horizontal lines through the
  // whole width (so column 649 holds their points) and twelve vertical.
  const Pen gridPen{PenStyle::Solid, grid};
  dc.selectPen(gridPen);
  for (int y = 50; y <= 300; y += 50) {
    dc.moveTo(0, y);
    dc.lineTo(ImageWidth, y);
  }
  for (int x = 50; x <= 600; x += 50) {
    dc.moveTo(x, 0);
    dc.lineTo(x, ImageHeight);
  }
  dc.selectPen(PenGrid);
}

void Graph::InitGraph1(PictureBuffer *picture, QRgb background,
                       QRgb gridColour) {
  picture1_ = picture;
  background1_ = background;
  grid1_ = gridColour;
  MemDC1.create(ImageWidth, ImageHeight, background);
  reset(MemDC1, background, gridColour);
}

void Graph::InitGraph2(PictureBuffer *picture, QRgb background,
                       QRgb gridColour) {
  picture2_ = picture;
  background2_ = background;
  grid2_ = gridColour;
  MemDC2.create(ImageWidth, ImageHeight, background);
  reset(MemDC2, background, gridColour);
}

void Graph::ResetImage1() { reset(MemDC1, background1_, grid1_); }
void Graph::ResetImage2() { reset(MemDC2, background2_, grid2_); }

void Graph::scroll(Surface &dc, std::int32_t step) {
  // Columns 1 to 649 onto 0 to 648; column 649 keeps what it holds.
  dc.scrollLeft();
  if (step % MarkerEvery == 0) {
    // With the selected pen, which is PenGrid between operations.
    dc.moveTo(NewColumn, 0);
    dc.lineTo(NewColumn, ImageHeight);
  }
}

void Graph::ScrollGraph1(std::int32_t step) { scroll(MemDC1, step); }
void Graph::ScrollGraph2(std::int32_t step) { scroll(MemDC2, step); }

void Graph::plot(Surface &dc, PictureBuffer *picture, std::int16_t y,
                 std::uint8_t trace, const Pen &pen) {
  if (trace >= LastY.size())
    return;
  dc.selectPen(pen);
  dc.moveTo(NewColumn - 1, LastY[trace]);
  dc.lineTo(NewColumn, y);
  dc.selectPen(PenGrid);
  if (picture)
    picture->showImage(dc);
  LastY[trace] = y;
}

void Graph::PlotGraph1(std::int16_t y, std::uint8_t trace, const Pen &pen) {
  plot(MemDC1, picture1_, y, trace, pen);
}
void Graph::PlotGraph2(std::int16_t y, std::uint8_t trace, const Pen &pen) {
  plot(MemDC2, picture2_, y, trace, pen);
}

void Graph::ShowGraph1() {
  if (picture1_)
    picture1_->showImage(MemDC1);
}
void Graph::ShowGraph2() {
  if (picture2_)
    picture2_->showImage(MemDC2);
}

std::int32_t nextStep(std::int32_t step) {
  constexpr std::int32_t wrap = 2147483600; // 50 * 42949672
  return step >= wrap - 1 ? 0 : step + 1;
}

TestValues testValues(std::int32_t step1, std::int32_t step2,
                      double randomValue) {
  const auto y = [](double v) {
    return static_cast<std::int16_t>(lab::roundHalfEven(v));
  };
  return {y(std::sin(step1 * 0.1) * 174 + 175),
          y(std::cos(step2 * 0.1) * 174 + 175), y(randomValue * 174 + 175)};
}

void testTick(Graph &graph, std::int32_t &DemoZaehler1,
              std::int32_t &DemoZaehler2, lab::VbRandom &random) {
  graph.ScrollGraph1(DemoZaehler1);
  graph.ScrollGraph2(DemoZaehler2);
  const TestValues v = testValues(DemoZaehler1, DemoZaehler2, random.next());
  graph.PlotGraph1(v.y0, slot::Sine, graph.PenRed);
  graph.PlotGraph2(v.y1, slot::Cosine, graph.PenBlue);
  graph.PlotGraph2(v.y2, slot::Random, graph.PenGreen);
  DemoZaehler1 = nextStep(DemoZaehler1);
  DemoZaehler2 = nextStep(DemoZaehler2);
}

} // namespace charts
