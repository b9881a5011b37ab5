#include "common/clock.h"
#include "common/commandline.h"
#include "common/screenfit.h"
#include "common/startup.h"
#include "common/termination.h"
#include "dosalix/Form1.h"
#include "dosalix/Module1.h"
#include "serial/portfactory.h"

#include <QApplication>

int main(int argc, char **argv) {
  // Help, version and mistakes need no display and open nothing.
  lab::CommandLine commandLine(
      QStringLiteral("dosalix"),
      QStringLiteral("The syringe pump station: drives the TMCL stepper module "
                     "on COM1, doses, and logs positions and times. The port "
                     "maps to a device through COM1=<device> in the "
                     "environment or in ~/.config/labsuite/ports.conf."));
  if (const auto done = commandLine.read(argc, argv))
    return *done;

  if (const auto done =
          lab::requireDisplay(QStringLiteral("dosalix"), argc, argv))
    return *done;
  QApplication app(argc, argv);
  lab::installQtTranslation(app);
  // Ended from outside, the program ends as its close box does. Set up
  // before the window loads, so a signal during start-up is not lost; it
  // is handled once the event loop runs.
  QWidget *mainWindow = nullptr;
  lab::onTerminationSignal([&mainWindow, &app] {
    if (mainWindow)
      mainWindow->close();
    else
      app.quit();
  });
  dosalix::Form1 window(
      serial::SystemPortFactory::instance(), lab::SystemClock::instance(),
      dosalix::ThreadSleeper::instance(), lab::QtTimerSource::instance());
  QObject::connect(&window, &dosalix::Form1::ended, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  mainWindow = &window;
  ui::fitToScreen(&window);
  window.show();
  return app.exec();
}
