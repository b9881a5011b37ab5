#include "common/screenfit.h"
#include "common/termination.h"
#include "serial/portfactory.h"
#include "spritze/Form1.h"

#include <QApplication>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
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
