#include "common/commandline.h"
#include "common/screenfit.h"
#include "common/startup.h"
#include "common/termination.h"
#include "serial/portfactory.h"
#include "spritze/Form1.h"

#include <QApplication>

int main(int argc, char **argv) {
  // Help, version and mistakes need no display and open nothing.
  lab::CommandLine commandLine(
      QStringLiteral("spritze"),
      QStringLiteral(
          "A minimal test tool for the syringe pump's TMCL stepper module on "
          "COM1. The port maps to a device through COM1=<device> in the "
          "environment or in ~/.config/labsuite/ports.conf."));
  if (const auto done = commandLine.read(argc, argv))
    return *done;

  if (const auto done =
          lab::requireDisplay(QStringLiteral("spritze"), argc, argv))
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
  spritze::Form1 window(serial::SystemPortFactory::instance());
  QObject::connect(&window, &spritze::Form1::ended, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  mainWindow = &window;
  ui::fitToScreen(&window);
  window.show();
  return app.exec();
}
