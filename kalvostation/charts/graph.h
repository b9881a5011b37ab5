#pragma once
// The station's strip chart module: two off-screen images of 650 x 350
// pixels that move one pixel to the left per step, the newest values
// entering as short segments between x = 647 and x = 648, and after every
// segment the image shown on its picture, so the charts scroll without
// flicker and without redrawing their history.

#include "common/vbrandom.h"
#include "kalvostation/charts/picture.h"
#include "kalvostation/charts/surface.h"

#include <array>
#include <cstdint>

namespace charts {

inline constexpr int ImageWidth = 650;
inline constexpr int ImageHeight = 350;
// Column of the newest segment's end; segments start one column left of it.
inline constexpr int NewColumn = 648;
// Every 50th step draws a marker column.
inline constexpr int MarkerEvery = 50;

// Slots of the table of last values. 0 to 4 are the test traces' table
// (0 on chart 1, 1 and 2 on chart 2, 3 and 4 unused); the process values
// have a slot each after them.
namespace slot {
inline constexpr std::uint8_t Sine = 0, Cosine = 1, Random = 2;
inline constexpr std::uint8_t Drehzahl = 5, Motorstrom = 6;
// Temperature i (1 to 8) uses slot Temperature + i - 1.
inline constexpr std::uint8_t Temperature = 7;
inline constexpr std::size_t Count = 15;
} // namespace slot

class Graph {
public:
  Pen PenRed, PenBlue, PenGreen, PenGrid;
  // The off-screen surfaces; each holds its chart's image (MemBitmap1/2).
  Surface MemDC1, MemDC2;
  std::array<std::int32_t, slot::Count> LastY{};

  void InitPens();
  // Sets a chart up: makes its image in the picture's background colour,
  // draws the grid into it in the grid colour (the picture's foreground)
  // and selects PenGrid. The picture may be null (nothing is shown).
  void InitGraph1(PictureBuffer *picture, QRgb background, QRgb gridColour);
  void InitGraph2(PictureBuffer *picture, QRgb background, QRgb gridColour);
  // Back to the set-up content (background and grid) without making
  // anything new; the pictures are not touched.
  void ResetImage1();
  void ResetImage2();

  // One pixel left; a marker column on every 50th step. Does not update
  // the picture.
  void ScrollGraph1(std::int32_t step);
  void ScrollGraph2(std::int32_t step);
  // The trace's newest segment from its last y to y, then the image shown
  // on the picture. A trace outside the table draws nothing.
  void PlotGraph1(std::int16_t y, std::uint8_t trace, const Pen &pen);
  void PlotGraph2(std::int16_t y, std::uint8_t trace, const Pen &pen);

  PictureBuffer *picture1() const { return picture1_; }
  PictureBuffer *picture2() const { return picture2_; }
  // Shows a chart's image on its picture without drawing.
  void ShowGraph1();
  void ShowGraph2();

private:
  void reset(Surface &dc, QRgb background, QRgb grid);
  void scroll(Surface &dc, std::int32_t step);
  void plot(Surface &dc, PictureBuffer *picture, std::int16_t y,
            std::uint8_t trace, const Pen &pen);

  PictureBuffer *picture1_ = nullptr, *picture2_ = nullptr;
  QRgb background1_ = 0, grid1_ = 0, background2_ = 0, grid2_ = 0;
};

// The step after this one. The counters run up to the last multiple of 50
// below 2^31 and start again at 0, so the marker columns keep their spacing
// and the counter never overflows.
std::int32_t nextStep(std::int32_t step);

// The test values of one tick, each rounded half to even.
struct TestValues {
  std::int16_t y0, y1, y2;
};
TestValues testValues(std::int32_t step1, std::int32_t step2,
                      double randomValue);

// One tick of both charts with the test traces: scroll both, plot the
// sine on chart 1 and the cosine and the random trace on chart 2, count on.
void testTick(Graph &graph, std::int32_t &DemoZaehler1,
              std::int32_t &DemoZaehler2, lab::VbRandom &random);

} // namespace charts
