#include "common/termination.h"
#include "serial/portfactory.h"
#include "spritze/Form1.h"

#include <QApplication>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  spritze::Form1 window(serial::SystemPortFactory::instance());
  QObject::connect(&window, &spritze::Form1::ended, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  // Ended from outside, the program ends as its close box does.
  lab::onTerminationSignal([&window] { window.close(); });
  window.show();
  return app.exec();
}
