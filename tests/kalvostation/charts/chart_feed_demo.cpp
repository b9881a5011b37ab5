// The station window in the process view with made-up values fed in every
// 100 ms: pump speed and current on chart 1, eight temperatures on chart 2.
// The charts are filled ahead by 500 ticks so they show at once what they
// hold after a minute.
#include "common/clock.h"
#include "kalvostation/Kalvora.h"
#include "serial/portfactory.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cmath>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  serial::MemoryPortFactory ports;
  lab::ManualClock clock(QDateTime::currentDateTime());
  Kalvora window(ports, clock);
  window.mnuProzesswerte->trigger();

  int n = 0;
  const auto feed = [&] {
    const double t = n++ * 0.1;
    window.DrehzahlIst = static_cast<std::int16_t>(600 + 250 * std::sin(t / 8));
    window.Motorstrom = static_cast<std::int16_t>(300 + 80 * std::cos(t / 5));
    const double base[8] = {82, 20, 78, 65, 8, 14, 42, 35};
    for (int i = 1; i <= 8; ++i) {
      const double v = base[i - 1] + 6 * std::sin(t / (4 + i) + i);
      window.lbl_Temperatur[i]->setText(QLocale().toString(v, 'f', 1));
    }
    clock.advanceMs(100);
  };
  for (int i = 0; i < 500; ++i) {
    feed();
    window.Timer_Picture1_Timer();
  }
  QTimer feeder;
  QObject::connect(&feeder, &QTimer::timeout, feed);
  feeder.start(100);
  QObject::connect(&window, &Kalvora::ended, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  window.showMaximized();
  return app.exec();
}
