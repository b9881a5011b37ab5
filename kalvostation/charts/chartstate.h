#pragma once
// The window's side of the strip charts: the module Graph, the test trace
// generator and what the process-value view keeps between ticks.

#include "common/clock.h"
#include "common/vbrandom.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/charts/graph.h"
#include "kalvostation/charts/picture.h"
#include "kalvostation/charts/process.h"

#include <QPalette>
#include <QString>
#include <QTime>
#include <array>
#include <optional>

struct Kalvora::ChartState {
  explicit ChartState(lab::Clock &c) : clock(c) {}

  lab::Clock &clock;
  charts::Graph graph;
  // The test traces' generator from its fixed seed: the same sequence
  // after every start.
  lab::VbRandom random;

  // ---- process values ("Ansicht" -> "Prozesswerte") ----
  bool processMode = false;
  // Chart 1: speed, motor current; chart 2: temperatures 1 to 8. Pens in
  // the colours of the labels that name the values.
  std::array<charts::Pen, 2> pens1;
  std::array<charts::Pen, 8> pens2;
  // The present value of every trace; empty until the first number.
  charts::PixelAverager<2>::Values values1;
  charts::PixelAverager<8>::Values values2;
  // The temperature captions last read, so a caption is parsed only when
  // it changes.
  std::array<QString, 8> captions;
  charts::PixelAverager<2> pixels1;
  charts::PixelAverager<8> pixels2;
  charts::ColumnTimes times1, times2;
  // How far each chart's scale reaches below 0 since the view went on.
  charts::BelowZero below1 = charts::BelowZero::None;
  charts::BelowZero below2 = charts::BelowZero::None;
  // A slot whose trace has no segment yet starts at its own first value.
  std::array<bool, charts::slot::Count> fresh{};
  // "Grafik CLS" blanked the pictures; the next tick shows the images even
  // when no pixel is due.
  bool showPending = false;
  // What the time labels show, to the second; rewritten only on a change.
  std::array<int, 4> shownSecond{-1, -1, -1, -1};
  // "Kupplung" has no colour of its own; the view lends it the trace's.
  QPalette kupplungPalette;
  bool kupplungAutoFill = false;
};

namespace charts {
// The colour of the trace of "Kupplung", which start-up leaves uncoloured.
inline constexpr QRgb KupplungColour = qRgb(160, 82, 45);
} // namespace charts
