// The log viewer on a 24-hour log (172,800 lines, one every 500 ms, as the
// station writes it under German settings): opening and drawing it, the
// redraw after a zoom or a pan, and the memory the open log holds.
// Goals: open and draw under 1 s, a zoom or pan redraw under 30 ms, under
// 100 MB for the process with that log open.
#include "common/cp1252.h"
#include "kalvostation/Protokoll.h"
#include "logview/logreader.h"
#include "logview/plot.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Lines = 172800;
const QSize Screen(1600, 900);

// A day of the plant: the balance emptying and refilled, a pressure that
// drifts, a noisy flow and a speed ramped in steps.
QString writeDayLog(const QString &folder) {
  const QString path = folder + QStringLiteral("/tag.csv");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly))
    return {};
  const QLocale german(QLocale::German, QLocale::Germany);
  messlog::RecordHead head;
  head.IL = QStringLiteral("EMIM-Cl");
  head.Kat = QStringLiteral("AlCl3");
  QByteArray out;
  for (const QString &l : messlog::headerLines(head))
    out += lab::toCp1252(l) + "\r\n";
  std::mt19937 random(24);
  std::normal_distribution<double> noise(0, 1);
  QTime t(6, 0, 0);
  for (int i = 0; i < Lines; ++i) {
    const double hours = i / 7200.0;
    const double mass =
        2000 - std::fmod(hours, 6.0) * 250 + 0.05 * noise(random);
    out += lab::toCp1252(messlog::dataLine(
               t.addMSecs(500 * i), i < 4 ? std::nullopt : std::optional(mass),
               0.4 + 0.01 * noise(random), 1.5 + 0.2 * std::sin(hours),
               3.3 + 0.3 * noise(random),
               static_cast<std::int16_t>(800 + 100 * (i / 36000)), german)) +
           "\r\n";
  }
  f.write(out);
  return path;
}

struct DayLog {
  DayLog() { path = writeDayLog(dir.path()); }
  QTemporaryDir dir;
  QString path;
};
DayLog &dayLog() {
  static DayLog log;
  return log;
}

std::unique_ptr<logview::LogReader> open(const QString &path) {
  auto reader = std::make_unique<logview::LogReader>();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return reader;
  // As the window reads it: in pieces of 4 MiB.
  for (;;) {
    const QByteArray chunk = f.read(4 << 20);
    if (chunk.isEmpty())
      break;
    reader->feed({chunk.constData(), static_cast<std::size_t>(chunk.size())});
  }
  return reader;
}

void draw(const logview::PlotView &view, QImage &image) {
  QPainter p(&image);
  view.render(p, image.rect());
}

double residentMB() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// From the file on disk to the picture of the whole day.
void BM_OpenAndDraw(benchmark::State &state) {
  const QString path = dayLog().path;
  QImage image(Screen, QImage::Format_RGB32);
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto reader = open(path);
    logview::PlotView view;
    view.setData(&reader->data(), QStringLiteral("tag"));
    draw(view, image);
    lines = reader->data().size();
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_OpenAndDraw)->Unit(benchmark::kMillisecond);

// Reading alone.
void BM_Read(benchmark::State &state) {
  const QString path = dayLog().path;
  for (auto _ : state)
    benchmark::DoNotOptimize(open(path)->data().size());
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

struct OpenLog {
  OpenLog() : reader(open(dayLog().path)), image(Screen, QImage::Format_RGB32) {
    view.setData(&reader->data(), QStringLiteral("tag"));
  }
  std::unique_ptr<logview::LogReader> reader;
  logview::PlotView view;
  QImage image;
};

// The whole day drawn again (a resize, a curve switched on).
void BM_RedrawWholeDay(benchmark::State &state) {
  OpenLog o;
  for (auto _ : state)
    draw(o.view, o.image);
}
BENCHMARK(BM_RedrawWholeDay)->Unit(benchmark::kMillisecond);

// One wheel step in or out around the middle, then the redraw; from the
// whole day down to minutes and back.
void BM_ZoomRedraw(benchmark::State &state) {
  OpenLog o;
  const double middle = (o.view.viewStart() + o.view.viewEnd()) / 2;
  int step = 0;
  for (auto _ : state) {
    o.view.zoom(step++ % 60 < 30 ? 0.8 : 1.25, middle);
    draw(o.view, o.image);
  }
}
BENCHMARK(BM_ZoomRedraw)->Unit(benchmark::kMillisecond);

// A drag pans an eight-hour view by a tenth, back and forth.
void BM_PanRedraw(benchmark::State &state) {
  OpenLog o;
  const double start = o.view.viewStart();
  o.view.setView(start + 4 * 3600, start + 12 * 3600);
  int step = 0;
  for (auto _ : state) {
    o.view.pan(step++ % 40 < 20 ? 2880 : -2880);
    draw(o.view, o.image);
  }
}
BENCHMARK(BM_PanRedraw)->Unit(benchmark::kMillisecond);

// The reduction alone, for the pan view: the rest of a redraw is painting.
void BM_ReduceEightHours(benchmark::State &state) {
  OpenLog o;
  const logview::LogData &d = o.reader->data();
  const double start = o.view.viewStart();
  for (auto _ : state)
    for (int c = 0; c < logview::ColumnCount; ++c)
      benchmark::DoNotOptimize(logview::decimate(d.time, d.values[c], true,
                                                 start + 4 * 3600,
                                                 start + 12 * 3600, 1500));
}
BENCHMARK(BM_ReduceEightHours)->Unit(benchmark::kMillisecond);

// What the process holds with the day open and drawn.
void BM_MemoryWithDayOpen(benchmark::State &state) {
  dayLog();
  for (auto _ : state) {
    OpenLog o;
    draw(o.view, o.image);
    state.counters["resident_MB"] = residentMB();
    state.counters["data_MB"] =
        static_cast<double>(o.reader->data().size() * 6 * sizeof(double)) /
        (1 << 20);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_resident_MB"] = u.ru_maxrss / 1024.0;
}
BENCHMARK(BM_MemoryWithDayOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
