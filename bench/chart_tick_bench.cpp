// One tick of the station's two strip charts on their off-screen images:
// the scroll of each image, the segments and showing them on the pictures
// (what a picture then paints is the toolkit's work, not timed).
#include "kalvostation/charts/graph.h"
#include "kalvostation/charts/process.h"

#include <benchmark/benchmark.h>

namespace {

struct Charts {
  Charts() {
    g.InitPens();
    picture1.setUp(QSize(655, 355), qRgb(224, 224, 224));
    picture2.setUp(QSize(432, 232), qRgb(239, 239, 239));
    g.InitGraph1(&picture1, qRgb(224, 224, 224), 0);
    g.InitGraph2(&picture2, qRgb(239, 239, 239), 0);
  }
  charts::Graph g;
  charts::PictureBuffer picture1, picture2;
};

// The test traces: two scrolls, three segments, three copies.
void BM_TestTraceTick(benchmark::State &state) {
  Charts c;
  std::int32_t z1 = 0, z2 = 0;
  lab::VbRandom random;
  for (auto _ : state) {
    charts::testTick(c.g, z1, z2, random);
    benchmark::DoNotOptimize(c.g.MemDC2.revision());
  }
}
BENCHMARK(BM_TestTraceTick)->Unit(benchmark::kMicrosecond);

// A pixel of the process view: two traces on chart 1, eight on chart 2
// (whose picture shows the newest columns), one copy per trace.
void BM_ProcessPixel(benchmark::State &state) {
  Charts c;
  c.picture2.setSourceOrigin(QPoint(218, 0));
  const charts::Pen pen{charts::PenStyle::Solid, qRgb(255, 0, 255)};
  std::int32_t step = 0;
  for (auto _ : state) {
    c.g.ScrollGraph1(step);
    c.g.ScrollGraph2(step);
    for (std::uint8_t t = 0; t < 2; ++t)
      c.g.PlotGraph1(*charts::valueToY(300 + 10 * (step % 40), 1000, 350),
                     charts::slot::Drehzahl + t, pen);
    for (std::uint8_t t = 0; t < 8; ++t)
      c.g.PlotGraph2(*charts::valueToY(20 + t * 9 + step % 7, 100, 232),
                     charts::slot::Temperature + t, pen);
    step = charts::nextStep(step);
    benchmark::DoNotOptimize(c.g.MemDC2.revision());
  }
}
BENCHMARK(BM_ProcessPixel)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
