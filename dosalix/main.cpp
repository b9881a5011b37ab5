#include "common/clock.h"
#include "common/termination.h"
#include "dosalix/Form1.h"
#include "dosalix/Module1.h"
#include "serial/portfactory.h"

#include <QApplication>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  dosalix::Form1 window(serial::SystemPortFactory::instance(),
                        lab::SystemClock::instance(),
                        dosalix::ThreadSleeper::instance());
  QObject::connect(&window, &dosalix::Form1::ended, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  // Ended from outside, the program ends as its close box does.
  lab::onTerminationSignal([&window] { window.close(); });
  window.show();
  return app.exec();
}
