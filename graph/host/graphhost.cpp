// graphhost: a small host window for the chart control. It finds the class
// by its creation name in the per-user registry, loads the library, places
// a control in its window and feeds it eight sine waves.
//
//   graphhost --register <library>     enter the library in the registry
//   graphhost --unregister <library>   remove it again
//   graphhost [--section <name>] [--snapshot <png>] [--quit-after <ms>]

#include "common/colour.h"
#include "graph/com/kurvolin.h"
#include "graph/com/registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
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

// Calls DllRegisterServer or DllUnregisterServer of a library file.
int selfRegister(const QString &file, const char *entry) {
  void *library =
      ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "graphhost: %s\n", ::dlerror());
    return 1;
  }
  const auto fn =
      reinterpret_cast<DllRegisterServerFn>(::dlsym(library, entry));
  if (!fn) {
    std::fprintf(stderr, "graphhost: %s has no %s\n", qPrintable(file), entry);
    return 1;
  }
  const HRESULT hr = fn();
  std::printf("%s: %s (%s)\n", entry, qPrintable(hex(hr)),
              qPrintable(registryFilePath()));
  return SUCCEEDED(hr) ? 0 : 1;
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

QString option(const QStringList &args, const QString &name) {
  const qsizetype i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (const QString lib = option(args, QStringLiteral("--register"));
      !lib.isEmpty())
    return selfRegister(lib, "DllRegisterServer");
  if (const QString lib = option(args, QStringLiteral("--unregister"));
      !lib.isEmpty())
    return selfRegister(lib, "DllUnregisterServer");

  const QString section = option(args, QStringLiteral("--section")).isEmpty()
                              ? QStringLiteral("graphhost")
                              : option(args, QStringLiteral("--section"));
  const QString snapshot = option(args, QStringLiteral("--snapshot"));
  const int quitAfter = option(args, QStringLiteral("--quit-after")).toInt();

  const auto fail = [](const QString &text) {
    std::fprintf(stderr, "graphhost: %s\n", qPrintable(text));
    return 1;
  };

  CLSID clsid;
  if (FAILED(clsidFromProgId(QLatin1String(GraphProgId), clsid)))
    return fail(QStringLiteral("%1 is not registered in %2; run graphhost "
                               "--register <path>/libKurvolin.so first")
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

  window.show();
  const int rc = app.exec();
  feed.stop();
  // The control ends with its last reference and saves its colours.
  control->Release();
  graph->Release();
  return rc;
}
