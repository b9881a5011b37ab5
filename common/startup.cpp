#include "common/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace lab {

namespace {

// The value of one of Qt's own options as its application object reads
// it: "-name value" or "--name value".
std::optional<QString> qtOption(int argc, char **argv, const char *name) {
  std::optional<QString> value;
  for (int i = 1; i + 1 < argc; ++i) {
    const char *a = argv[i];
    if (a[0] != '-')
      continue;
    if (a[1] == '-')
      ++a;
    if (std::strcmp(a + 1, name) == 0)
      value = QString::fromLocal8Bit(argv[++i]);
  }
  return value;
}

// "xcb" and "xcb:option=…" name the X platform; a list ("wayland;xcb")
// lets Qt try in turn, which it decides itself.
bool isXPlatform(const QString &platform) {
  return platform.section(QLatin1Char(':'), 0, 0) == QLatin1String("xcb");
}

} // namespace

DisplaySetting displaySetting(int argc, char **argv) {
  DisplaySetting s;
  s.platform = qtOption(argc, argv, "platform")
                   .value_or(qEnvironmentVariable("QT_QPA_PLATFORM"));
  if (const auto display = qtOption(argc, argv, "display")) {
    s.display = *display;
    s.displayFromArgument = true;
  } else {
    s.display = qEnvironmentVariable("DISPLAY");
  }
  s.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
  s.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
  return s;
}

std::optional<QString>
displayProblem(const DisplaySetting &s,
               const std::function<bool(const QString &)> &xReachable) {
  if (s.platform.isEmpty()) {
    // Unchosen, Qt takes Wayland in a Wayland session and X otherwise.
    if (!s.waylandDisplay.isEmpty() ||
        s.sessionType == QLatin1String("wayland"))
      return std::nullopt;
  } else if (!isXPlatform(s.platform)) {
    return std::nullopt;
  }
  if (s.display.isEmpty())
    return s.platform.isEmpty()
               ? QStringLiteral("weder DISPLAY noch WAYLAND_DISPLAY gesetzt")
               : QStringLiteral("DISPLAY nicht gesetzt");
  if (!xReachable(s.display))
    return (s.displayFromArgument
                ? QStringLiteral("-display %1 nicht erreichbar")
                : QStringLiteral("DISPLAY=%1 nicht erreichbar"))
        .arg(s.display);
  return std::nullopt;
}

bool xDisplayReachable(const QString &display) {
  // The library Qt's X platform itself connects with, loaded only for
  // this question so the programs need no X library to start elsewhere.
  void *xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!xcb)
    return true;
  using Connect = void *(*)(const char *, int *);
  using HasError = int (*)(void *);
  using Disconnect = void (*)(void *);
  const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  const auto hasError =
      reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect =
      reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  if (!connect || !hasError || !disconnect) {
    ::dlclose(xcb);
    return true;
  }
  const QByteArray name = display.toLocal8Bit();
  void *connection = connect(name.constData(), nullptr);
  const bool reachable = connection && hasError(connection) == 0;
  // An X server resets when its last client leaves and drops the
  // connections that come meanwhile: on a server with no other client
  // (Xvfb in a test), closing this one would make Qt's own connection
  // right after it fail now and then. The first that answers stays open
  // until the program ends.
  static void *kept = nullptr;
  if (reachable && !kept) {
    kept = connection;
    return true; // the library stays loaded with it
  }
  if (connection)
    disconnect(connection);
  ::dlclose(xcb);
  return reachable;
}

std::optional<int> requireDisplay(const QString &program, int argc,
                                  char **argv) {
  const auto problem =
      displayProblem(displaySetting(argc, argv), xDisplayReachable);
  if (!problem)
    return std::nullopt;
  std::fprintf(stderr,
               "%s: keine Anzeige (%s); auf einem Desktop starten oder mit "
               "xvfb-run -a %s\n",
               program.toLocal8Bit().constData(),
               problem->toLocal8Bit().constData(),
               program.toLocal8Bit().constData());
  return 1;
}

QTranslator *installQtTranslation(QCoreApplication &app, const QLocale &locale,
                                  const QString &folder) {
  auto *translator = new QTranslator(&app);
  const QString from = folder.isEmpty()
                           ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                           : folder;
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        from) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

QStringList programPlaces(const QString &name, const QString &appFolder) {
  const QDir here(appFolder);
  return {QDir::cleanPath(here.filePath(name)),
          QDir::cleanPath(here.filePath(QStringLiteral("../%1/%1").arg(name)))};
}

QString findProgram(const QString &name, const QString &appFolder) {
  for (const QString &place : programPlaces(name, appFolder)) {
    const QFileInfo f(place);
    if (f.isFile() && f.isExecutable())
      return place;
  }
  return QString();
}

} // namespace lab
