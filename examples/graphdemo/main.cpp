// A small window with the chart control Graph placed by a Designer form,
// fed two traces from a timer: a program that knows Kurvolin only by its
// installed headers and library.

#include "ui_graphdemo.h"

#include <kurvolin/Graph.h>
#include <kurvolin/com/errorinfo.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption quitAfter(
      QStringLiteral("quit-after"),
      QStringLiteral("End after <ms> milliseconds."), QStringLiteral("ms"));
  parser.addOption(quitAfter);
  parser.process(app);

  QWidget window;
  Ui::GraphDemo ui;
  ui.setupUi(&window);

  // The section of Graph.ini with this chart's trace names and colours.
  using kurvolin::com::FAILED;
  if (FAILED(ui.graph->Init(QStringLiteral("graphdemo")))) {
    std::fprintf(stderr, "graphdemo: %s\n",
                 qPrintable(kurvolin::com::errorInfo().description));
    return 1;
  }
  ui.graph->Update_FrameText(QStringLiteral("graphdemo"));
  ui.graph->Update_LabelLine(QStringLiteral("sine"), 1);
  ui.graph->Update_LabelLine(QStringLiteral("cosine"), 2);

  // Values between 0 and 100, the chart's range unless the user sets one;
  // the legend shows each as it is given, so one decimal.
  QTimer feed;
  double t = 0;
  const auto value = [](double v) { return std::round(v * 10) / 10; };
  QObject::connect(&feed, &QTimer::timeout, [&] {
    t += 0.1;
    ui.graph->Update(value(50 + 40 * std::sin(t)), 1);
    ui.graph->Update(value(50 + 40 * std::cos(t)), 2);
  });
  feed.start(100);

  if (parser.isSet(quitAfter))
    QTimer::singleShot(parser.value(quitAfter).toInt(), &app,
                       &QApplication::quit);
  window.show();
  return app.exec();
}
