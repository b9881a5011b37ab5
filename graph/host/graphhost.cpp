// graphhost: a small host window for the chart control. It finds the class
// by its creation name in the per-user registry, loads the library, places
// a control in its window and feeds it eight sine waves.
//
//   graphhost --register [library]     enter the library in the registry
//   graphhost --unregister [library]   remove it again
//   graphhost [--section <name>] [--snapshot <png>] [--quit-after <ms>]
//
// With --snapshot or --quit-after nobody is there to answer: a message the
// control shows (the first start's "Graph.ini nicht vorhanden") is
// confirmed at once and written to standard error.
//
// Registering needs no display: it makes no application object.

#include "common/colour.h"
#include "common/commandline.h"
#include "common/startup.h"
#include "common/termination.h"
#include "graph/com/kurvolin.h"
#include "graph/com/registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <numbers>
#include <vector>

using namespace kurvolin;
using namespace kurvolin::com;

namespace {

QString hex(HRESULT hr) {
  return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(hr), 8, 16,
                                    QLatin1Char('0'));
}

// The registry file as the user knows it: "~/..." below the home folder.
QString shownPath(const QString &path) {
  const QString home = QDir::homePath();
  if (home.size() > 1 && path.startsWith(home + QLatin1Char('/')))
    return QLatin1Char('~') + path.mid(home.size());
  return path;
}

// The control library that belongs to this graphhost: beside it in the
// build folder, else where the suite installs it.
QString defaultLibrary() {
  const QString self =
      QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QString dir = QFileInfo(self).absolutePath();
  const QString name = QStringLiteral(KURVOLIN_FILE_NAME);
  const QString beside = dir + QLatin1Char('/') + name;
  if (QFileInfo::exists(beside))
    return beside;
  return QDir::cleanPath(dir + QStringLiteral("/" LABSUITE_BIN_TO_LIB "/") +
                         name);
}

// The library file the registry names for the class, if any.
QString registeredLibrary() {
  CLSID clsid;
  QString file;
  if (FAILED(clsidFromProgId(QLatin1String(GraphProgId), clsid)) ||
      FAILED(inprocServerOf(clsid, file)))
    return QString();
  return file;
}

int registrationFailed(const QString &what, const QString &why) {
  std::fprintf(stderr, "graphhost: %s failed: %s\n", qPrintable(what),
               qPrintable(why));
  return 1;
}

// Calls DllRegisterServer or DllUnregisterServer of a library file and
// says in plain words what came of it.
int selfRegister(QString file, bool enter) {
  const QString what =
      enter ? QStringLiteral("registering") : QStringLiteral("unregistering");
  const QString registry = registryFilePath();
  const QString progId = QLatin1String(GraphProgId);
  if (!enter && registeredLibrary().isEmpty()) {
    std::printf("%s was not registered for this user in %s; nothing to "
                "remove\n",
                qPrintable(progId), qPrintable(shownPath(registry)));
    return 0;
  }
  if (file.isEmpty())
    file = enter ? defaultLibrary() : registeredLibrary();
  file = QFileInfo(file).absoluteFilePath();
  if (!QFileInfo(file).isFile())
    return registrationFailed(
        what, QStringLiteral("the library %1 does not exist").arg(file));
  void *library =
      ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return registrationFailed(what,
                              QStringLiteral("the library cannot be loaded: %1")
                                  .arg(QString::fromLocal8Bit(::dlerror())));
  const char *entry = enter ? "DllRegisterServer" : "DllUnregisterServer";
  const auto fn =
      reinterpret_cast<DllRegisterServerFn>(::dlsym(library, entry));
  if (!fn)
    return registrationFailed(
        what, QStringLiteral("%1 is not a chart control library (it has no "
                             "%2)")
                  .arg(file, QLatin1String(entry)));
  const HRESULT hr = fn();
  if (hr == SELFREG_E_TYPELIB)
    return registrationFailed(
        what, QStringLiteral("the type library in %1 cannot be read (%2)")
                  .arg(file, hex(hr)));
  if (FAILED(hr))
    return registrationFailed(
        what, QStringLiteral("the registry file %1 cannot be written (%2)")
                  .arg(registry, hex(hr)));
  if (enter) {
    const QString entered = registeredLibrary();
    if (entered.isEmpty())
      return registrationFailed(
          what, QStringLiteral("%1 does not name the class afterwards")
                    .arg(registry));
    std::printf("%s registered for this user in %s (library %s)\n",
                qPrintable(progId), qPrintable(shownPath(registry)),
                qPrintable(entered));
  } else {
    std::printf("%s unregistered: removed from %s\n", qPrintable(progId),
                qPrintable(shownPath(registry)));
  }
  return 0;
}

// Invoke by name, as a Basic host does.
HRESULT callByName(IDispatch *object, const QString &name,
                   std::initializer_list<Variant> args, QString *error) {
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
  if (FAILED(hr))
    return hr;
  std::vector<Variant> reversed(args.begin(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  DispParams params;
  params.rgvarg = reversed.data();
  params.cArgs = static_cast<unsigned>(reversed.size());
  ExcepInfo excep;
  hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                      &excep, nullptr);
  if (hr == DISP_E_EXCEPTION && error)
    *error = excep.bstrDescription;
  return hr;
}

// Confirms every message box as soon as it shows, for runs that end on
// their own: such a run must not wait on a question nobody sees. It
// watches the show events, so it costs nothing while no dialog opens.
class UnattendedAnswers : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show)
      if (auto *dialog = qobject_cast<QDialog *>(watched))
        // Once its own event loop runs; not at all if it is gone by then.
        QTimer::singleShot(0, dialog, [dialog] { answer(dialog); });
    return false;
  }

private:
  static void answer(QDialog *dialog) {
    if (!dialog->isVisible())
      return;
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
      QAbstractButton *ok = box->defaultButton();
      if (!ok && !box->buttons().isEmpty())
        ok = box->buttons().first();
      std::fprintf(stderr,
                   "graphhost: the control showed \"%s\"; confirmed without "
                   "waiting (unattended run)\n",
                   qPrintable(box->text()));
      if (ok)
        ok->click();
      else
        box->accept();
      return;
    }
    std::fprintf(stderr,
                 "graphhost: dialog \"%s\" closed without waiting "
                 "(unattended run)\n",
                 qPrintable(dialog->windowTitle()));
    dialog->reject();
  }
};

} // namespace

int main(int argc, char **argv) {
  lab::CommandLine commandLine(
      QStringLiteral("graphhost"),
      QStringLiteral(
          "A small host window for the chart control Kurvolin.Graph: finds "
          "the class by its creation name in this user's registry, loads the "
          "library, places a control in its window and feeds it eight sine "
          "waves.\nWith --register or --unregister it enters the library in "
          "the registry or removes it, without a window."));
  QCommandLineParser &parser = commandLine.parser();
  const QCommandLineOption registerOption(
      QStringLiteral("register"),
      QStringLiteral("Enter the library in this user's registry and end. "
                     "Without a library named, the one installed with "
                     "graphhost."));
  const QCommandLineOption unregisterOption(
      QStringLiteral("unregister"),
      QStringLiteral("Remove the library from this user's registry and "
                     "end. Without a library named, the registered one."));
  const QCommandLineOption sectionOption(
      QStringLiteral("section"),
      QStringLiteral("The control's section in Graph.ini (default "
                     "graphhost)."),
      QStringLiteral("name"), QStringLiteral("graphhost"));
  const QCommandLineOption snapshotOption(
      QStringLiteral("snapshot"),
      QStringLiteral("Save a picture of the window to <png> and end (after "
                     "two seconds unless --quit-after says otherwise). "
                     "Messages of the control are confirmed at once."),
      QStringLiteral("png"));
  const QCommandLineOption quitAfterOption(
      QStringLiteral("quit-after"),
      QStringLiteral("End after <ms> milliseconds. Messages of the control "
                     "are confirmed at once."),
      QStringLiteral("ms"));
  parser.addOptions({registerOption, unregisterOption, sectionOption,
                     snapshotOption, quitAfterOption});
  parser.addPositionalArgument(
      QStringLiteral("library"),
      QStringLiteral("With --register or --unregister: the library file "
                     "(" KURVOLIN_FILE_NAME ")."),
      QStringLiteral("[library]"));
  commandLine.setMaxArguments(1);
  if (const auto done = commandLine.read(argc, argv))
    return *done;

  const bool enter = parser.isSet(registerOption);
  const bool remove = parser.isSet(unregisterOption);
  const QStringList plain = parser.positionalArguments();
  if (enter && remove)
    return commandLine.usageError(
        QStringLiteral("--register and --unregister exclude each other"));
  if (enter || remove)
    return selfRegister(plain.value(0), enter);
  if (!plain.isEmpty())
    return commandLine.usageError(
        QStringLiteral("a library is named only with --register or "
                       "--unregister"));
  bool numeric = true;
  const int quitAfter = parser.isSet(quitAfterOption)
                            ? parser.value(quitAfterOption).toInt(&numeric)
                            : 0;
  if (!numeric || quitAfter < 0)
    return commandLine.usageError(
        QStringLiteral("--quit-after needs milliseconds, not '%1'")
            .arg(parser.value(quitAfterOption)));
  const QString section = parser.value(sectionOption);
  const QString snapshot = parser.value(snapshotOption);

  if (const auto done =
          lab::requireDisplay(QStringLiteral("graphhost"), argc, argv))
    return *done;
  QApplication app(argc, argv);
  lab::installQtTranslation(app);
  // Graph.ini or a snapshot at the file size limit is a failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  const bool unattended = quitAfter > 0 || !snapshot.isEmpty();
  UnattendedAnswers answers;
  if (unattended)
    app.installEventFilter(&answers);
  const auto fail = [](const QString &text) {
    std::fprintf(stderr, "graphhost: %s\n", qPrintable(text));
    return 1;
  };

  CLSID clsid;
  if (FAILED(clsidFromProgId(QLatin1String(GraphProgId), clsid)))
    return fail(QStringLiteral("%1 is not registered in %2; run graphhost "
                               "--register <path>/" KURVOLIN_FILE_NAME " first")
                    .arg(QLatin1String(GraphProgId), registryFilePath()));
  _Graph *graph = nullptr;
  QString why;
  if (const HRESULT hr = createInstance(
          clsid, IID__Graph, reinterpret_cast<void **>(&graph), &why);
      FAILED(hr))
    return fail(QStringLiteral("cannot create %1 (%2): %3")
                    .arg(QLatin1String(GraphProgId), hex(hr), why));
  IControlWidget *control = nullptr;
  if (FAILED(graph->QueryInterface(IID_IControlWidget,
                                   reinterpret_cast<void **>(&control)))) {
    graph->Release();
    return fail(QStringLiteral("the control cannot be placed in a window"));
  }

  QWidget window;
  window.setWindowTitle(QStringLiteral("graphhost - Kurvolin.Graph"));
  control->Site(&window, 8, 8);
  const QSize size = control->Widget()->sizeHint();
  window.resize(size.width() + 16, size.height() + 16);

  QString error;
  if (FAILED(callByName(graph, QStringLiteral("Init"), {Variant::str(section)},
                        &error)))
    std::fprintf(stderr, "graphhost: Init failed: %s\n", qPrintable(error));

  const lab::Colour colours[9] = {0,
                                  lab::rgb(220, 0, 0),
                                  lab::rgb(0, 150, 0),
                                  lab::rgb(0, 0, 230),
                                  lab::rgb(220, 0, 220),
                                  lab::rgb(255, 140, 0),
                                  lab::rgb(0, 160, 160),
                                  lab::rgb(140, 70, 0),
                                  lab::rgb(90, 90, 90)};
  for (std::uint8_t i = 1; i <= 8; ++i) {
    QString name = QStringLiteral("Sinus %1").arg(i);
    graph->Update_LabelLine(&name, &i);
    graph->Update_Background(static_cast<std::int32_t>(colours[i]), i);
  }
  QString title = QStringLiteral("graphhost");
  graph->Update_FrameText(&title);

  // Eight sines of different periods over the design range 0 to 100.
  QElapsedTimer clock;
  clock.start();
  QTimer feed;
  QObject::connect(&feed, &QTimer::timeout, [&] {
    const double t = clock.elapsed() / 1000.0;
    for (std::uint8_t i = 1; i <= 8; ++i) {
      double v =
          50.0 + 40.0 * std::sin(2 * std::numbers::pi * t / (3.0 + 1.5 * i) +
                                 i * std::numbers::pi / 4);
      v = std::round(v * 100) / 100;
      graph->Update(&v, &i);
    }
  });
  // At the chart's own tick: the chart takes the values once per tick, and
  // feeding them more often would only repaint the legend more often.
  feed.start(100);

  const int after = quitAfter > 0 ? quitAfter : (snapshot.isEmpty() ? 0 : 2000);
  if (after > 0)
    QTimer::singleShot(after, &app, [&] {
      if (!snapshot.isEmpty() && !window.grab().save(snapshot))
        std::fprintf(stderr, "graphhost: cannot save %s\n",
                     qPrintable(snapshot));
      app.quit();
    });

  // A session's end (SIGTERM, SIGINT, SIGHUP) ends the host as its window's
  // close does: the control is released and saves its colours, exit 0.
  lab::onTerminationSignal([&app] { app.quit(); });
  window.show();
  const int rc = app.exec();
  feed.stop();
  // The control ends with its last reference and saves its colours.
  control->Release();
  graph->Release();
  return rc;
}
