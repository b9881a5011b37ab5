#pragma once
// The start-up every window program shares once its command line is read:
// a clear word instead of Qt's abort when there is no display to show the
// window on, and Qt's own texts (standard buttons, the file dialog,
// shortcut names) in the user's language.

#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QCoreApplication;
class QTranslator;

namespace lab {

// What decides where Qt shows its windows: the platform chosen (with
// -platform or QT_QPA_PLATFORM, empty when none is), the X display (with
// -display or DISPLAY), the Wayland display and the desktop session type.
struct DisplaySetting {
  QString platform;
  QString display;
  bool displayFromArgument = false;
  QString waylandDisplay;
  QString sessionType;
};

// The setting as the application object will find it in this process.
DisplaySetting displaySetting(int argc, char **argv);

// Why the windows cannot be shown, when that is sure before Qt tries:
// Qt's default X platform (or xcb chosen) with no X display named or one
// that cannot be reached. Empty when another platform is chosen or a
// Wayland session may take the windows; Qt then decides itself.
std::optional<QString>
displayProblem(const DisplaySetting &setting,
               const std::function<bool(const QString &)> &xReachable);

// Whether an X client can connect to the display named (Xlib's rules:
// ":0", "host:0.1", …), its authorisation included. True when the X
// client library is not there to try, so Qt is left to say. The first
// connection that answers stays open while the program runs, so the
// server does not reset before Qt connects.
bool xDisplayReachable(const QString &display);

// Before a window program makes its application object: without a display
// it says so in one line on stderr, what is missing and how to start it
// instead, and returns the exit code (1).
std::optional<int> requireDisplay(const QString &program, int argc,
                                  char **argv);

// Installs Qt's own translation for the locale (qtbase_<language>.qm from
// the folder, Qt's translations folder unless named) on the application.
// Returns the translator, owned by the application, or nullptr when Qt
// has no translation for the language there: its texts stay English.
QTranslator *installQtTranslation(QCoreApplication &app,
                                  const QLocale &locale = QLocale(),
                                  const QString &folder = QString());

// Where another program of the suite is looked for by a program that runs
// from appFolder: beside it (an installation: both in /usr/bin), then, in
// a build tree, where every program has a folder of its own, in the
// folder of its name beside appFolder (build/kalvostation ->
// build/logview/logview).
QStringList programPlaces(const QString &name, const QString &appFolder);
// The first of those places that holds an executable file; empty when
// none does.
QString findProgram(const QString &name, const QString &appFolder);

} // namespace lab
