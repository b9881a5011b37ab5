// A chart tick allocates nothing: every heap request of the test program
// goes through the counting malloc below while a tick runs.
#include "kalvostation/charts/graph.h"
#include "kalvostation/charts/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

extern "C" {
// glibc's own entry points to its heap. The replacements below forward to them, since calling
// malloc from malloc would recurse without end.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {
// Both are constant-initialised, so they are usable by heap requests that arrive before main.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Runs inside every replaced function, so it must not allocate itself.
void count() {
  if (counting.load(std::memory_order_relaxed))
    allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
// Defined in the program, these take precedence over the C library's functions, for Qt's requests
// as well. free needs no counterpart because the blocks still come from glibc's heap.
void *malloc(std::size_t n) {
  count();
  return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}
// Each call counts once, whether or not the block grows or moves.
void *realloc(void *p, std::size_t n) {
  count();
  return __libc_realloc(p, n);
}
void *memalign(std::size_t alignment, std::size_t n) {
  count();
  return __libc_memalign(alignment, n);
}
void *aligned_alloc(std::size_t alignment, std::size_t n) {
  count();
  return __libc_memalign(alignment, n);
}
// Failure is reported by the return value, with *p left null.
int posix_memalign(void **p, std::size_t alignment, std::size_t n) {
  count();
  *p = __libc_memalign(alignment, n);
  return *p ? 0 : 12; // ENOMEM
}
}

namespace {

// Counts the heap requests made while f runs.
template <typename F> long allocationsDuring(F f) {
  // The total is reset before counting starts and read after it stops, so what the test framework
  // allocates around f stays out.
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations.load();
}

// Guards the tests below: if the replacements were not in effect, their expected zero would pass
// without proving anything.
TEST(ChartTick, CountingSeesAllocations) {
  EXPECT_GT(allocationsDuring([] {
              QImage image(10, 10, QImage::Format_RGB32);
              image.fill(0);
            }),
            0);
}

TEST(ChartTick, TestTracesAllocateNothing) {
  charts::Graph g;
  charts::PictureBuffer picture1, picture2;
  g.InitPens();
  picture1.setUp(QSize(655, 355), qRgb(224, 224, 224));
  picture2.setUp(QSize(432, 232), qRgb(239, 239, 239));
  g.InitGraph1(&picture1, qRgb(224, 224, 224), 0);
  g.InitGraph2(&picture2, qRgb(239, 239, 239), 0);
  std::int32_t z1 = 0, z2 = 0;
  lab::VbRandom random;
  // Pens, buffers and images are set up before this point, so only the steps themselves are
  // measured.
  EXPECT_EQ(allocationsDuring([&] {
              for (int i = 0; i < 120; ++i)
                charts::testTick(g, z1, z2, random);
            }),
            0);
}

TEST(ChartTick, ProcessStepsAllocateNothing) {
  charts::Graph g;
  charts::PictureBuffer picture2;
  g.InitPens();
  picture2.setUp(QSize(432, 232), qRgb(239, 239, 239));
  picture2.setSourceOrigin(QPoint(218, 0));
  g.InitGraph2(&picture2, qRgb(239, 239, 239), 0);
  charts::PixelAverager<8> pixels;
  charts::ColumnTimes times;
  charts::PixelAverager<8>::Values values{};
  const charts::Pen pen{charts::PenStyle::Solid, qRgb(255, 0, 255)};
  EXPECT_EQ(allocationsDuring([&] {
              for (int tick = 0; tick < 120; ++tick) {
                for (std::size_t i = 0; i < 8; ++i)
                  values[i] = 20.0 + tick + i;
                // True on every third tick, so 120 ticks give 40 pixels. The first has the mean of
                // 20, 21 and 22 for i = 0: 21, row 182. Later means pass 100 and stay on the top
                // row.
                if (!pixels.addTick(values, 3))
                  continue;
                // Image and column times move together, once per finished pixel, so that each
                // column keeps its own time.
                g.ScrollGraph2(tick);
                times.scroll(QTime(12, 0).addMSecs(tick * 100));
                for (std::size_t i = 0; i < 8; ++i)
                  if (auto y = charts::valueToY(*pixels.mean(i), 100, 232))
                    g.PlotGraph2(*y,
                                 static_cast<std::uint8_t>(
                                     charts::slot::Temperature + i),
                                 pen);
              }
            }),
            0);
}

} // namespace
