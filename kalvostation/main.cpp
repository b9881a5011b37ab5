#include "common/clock.h"
#include "common/termination.h"
#include "kalvostation/Kalvora.h"
#include "serial/portfactory.h"

#include <QApplication>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  Kalvora window(serial::SystemPortFactory::instance(),
                 lab::SystemClock::instance());
  QObject::connect(&window, &Kalvora::ended, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  // Ended from outside, the program ends as its close box does.
  lab::onTerminationSignal([&window] { window.close(); });
  window.showMaximized();
  return app.exec();
}
