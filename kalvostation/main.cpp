#include "common/clock.h"
#include "common/commandline.h"
#include "common/screenfit.h"
#include "common/startup.h"
#include "common/termination.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/mqtt/stationpublisher.h"
#include "serial/portfactory.h"

#include <QApplication>
#include <QFileDialog>
#include <cstdio>

int main(int argc, char **argv) {
  // Help, version and mistakes need no display and open nothing.
  lab::CommandLine commandLine(
      QStringLiteral("kalvostation"),
      QStringLiteral(
          "The reactor station \"Isobuten/2-Buten Alkylierung\": polls the "
          "temperature scanner (COM1), the gear pump (COM3), the Coriolis flow "
          "meter (COM4), the balance (COM7) and the pressure board (COM8), "
          "shows their values, draws two strip charts and writes the "
          "measurement log. Ports map to devices through COM<n>=<device> in "
          "the environment or in ~/.config/labsuite/ports.conf."));
  // The log folder dialog, shown for the running station in a process of
  // its own so that its window never holds up the station's polls.
  QCommandLineOption chooseFolder(
      QStringLiteral("choose-log-folder"),
      QStringLiteral("Show only the log folder dialog, starting in START, "
                     "and print the folder chosen."),
      QStringLiteral("START"));
  chooseFolder.setFlags(QCommandLineOption::HiddenFromHelp);
  commandLine.parser().addOption(chooseFolder);
  if (const auto done = commandLine.read(argc, argv))
    return *done;
  if (commandLine.parser().isSet(chooseFolder)) {
    const QString start = commandLine.parser().value(chooseFolder);
    if (const auto done =
            lab::requireDisplay(QStringLiteral("kalvostation"), argc, argv))
      return *done;
    QApplication app(argc, argv);
    lab::installQtTranslation(app);
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, QStringLiteral("Protokollordner"), start);
    if (!chosen.isEmpty())
      std::printf("%s\n", chosen.toLocal8Bit().constData());
    return 0;
  }

  if (const auto done =
          lab::requireDisplay(QStringLiteral("kalvostation"), argc, argv))
    return *done;
  // The window runs on Qt's own event dispatcher instead of glib's, which
  // costs the idle station a good part of its CPU time in wake-ups around
  // the same timers. glib is there for GTK's native dialogs, and this
  // process shows none: the log folder dialog runs in a process of its
  // own, which keeps glib (the variable is gone again before anything is
  // started), and the other dialogs are Qt's own. A QT_NO_GLIB set from
  // outside is left as it is; set empty, it keeps glib.
  const bool ownDispatcher = !qEnvironmentVariableIsSet("QT_NO_GLIB");
  if (ownDispatcher)
    qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  if (ownDispatcher)
    qunsetenv("QT_NO_GLIB");
  lab::installQtTranslation(app);
  // Ended from outside, the program ends as its close box does. Set up
  // before the window loads, so a signal during start-up is not lost; it
  // is handled once the event loop runs.
  Kalvora *mainWindow = nullptr;
  lab::onTerminationSignal([&mainWindow, &app] {
    if (mainWindow)
      mainWindow->endBySignal();
    else
      app.quit();
  });
  Kalvora window(serial::SystemPortFactory::instance(),
                 lab::SystemClock::instance(), lab::QtTimerSource::instance());
  QObject::connect(&window, &Kalvora::ended, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  mainWindow = &window;
  window.rememberView();
  ui::fitToScreen(&window);
  // Live values to an MQTT broker, only when station.conf switches it on.
  const auto publisher = mqtt::startPublishing(window);
  window.showMaximized();
  const int code = app.exec();
  // Lines of a record that never reached its log, or not known to be on
  // the disk: a failure, also for an end from outside.
  return window.linesLost() > 0 || window.linesNotSafe() > 0 ? 1 : code;
}
