// logview [FILE]                      the viewer window, following FILE
// logview FILE --export OUT [--size WxH]
//                                     OUT (.png, .svg or .csv) without a
//                                     window, also without a display
#include "common/termination.h"
#include "logview/export.h"
#include "logview/logreader.h"
#include "logview/logviewwindow.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int usage(const char *why) {
  std::fprintf(stderr,
               "logview: %s\n"
               "Aufruf: logview [DATEI]\n"
               "        logview DATEI --export AUSGABE.png|.svg|.csv "
               "[--size BREITExHÖHE]\n",
               why);
  return 2;
}

void say(const QString &text) {
  std::fprintf(stderr, "logview: %s\n", text.toLocal8Bit().constData());
}

int exportFile(const QString &in, const QString &out, QSize size) {
  QFile f(in);
  if (!f.open(QIODevice::ReadOnly)) {
    say(QStringLiteral("\"%1\" lässt sich nicht öffnen: %2")
            .arg(in, f.errorString()));
    return 1;
  }
  const QByteArray bytes = f.readAll();
  const logview::ReadResult r = logview::readLog(std::string_view(
      bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!r.error.isEmpty()) {
    say(QStringLiteral("%1: %2").arg(in, r.error));
    return 1;
  }
  if (r.cutLastLine)
    say(QStringLiteral("%1: letzte Zeile unvollständig, nicht gelesen")
            .arg(in));
  QString error;
  bool ok;
  if (out.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
    ok = logview::exportCsv(r.data, out, &error);
  } else {
    logview::PlotView view;
    view.setData(&r.data, logview::sampleIdOf(in));
    ok = logview::exportPicture(view, out, size, &error);
  }
  if (!ok) {
    say(error);
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QString file, out;
  QSize size = logview::DefaultPictureSize;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--export") || !std::strcmp(a, "--size")) {
      if (i + 1 >= argc)
        return usage("Wert fehlt");
      const QString value = QString::fromLocal8Bit(argv[++i]);
      if (a[2] == 'e') {
        out = value;
      } else {
        const auto m =
            QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(value);
        if (!m.hasMatch())
          return usage("--size erwartet BREITExHÖHE, z. B. 1200x700");
        size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        if (size.width() < 200 || size.height() < 150 || size.width() > 20000 ||
            size.height() > 20000)
          return usage("--size zwischen 200x150 und 20000x20000");
      }
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      usage("Messprotokolle der Station als Kurven");
      return 0;
    } else if (a[0] == '-' && a[1] != '\0') {
      return usage("unbekannte Option");
    } else if (file.isEmpty()) {
      file = QString::fromLocal8Bit(a);
    } else {
      return usage("nur eine Datei");
    }
  }

  if (!out.isEmpty()) {
    if (file.isEmpty())
      return usage("--export braucht eine Datei");
    // A picture for a report or a test needs no screen: without a display
    // and with no platform chosen, draw off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return exportFile(file, out, size);
  }

  QApplication app(argc, argv);
  logview::LogViewWindow window;
  lab::onTerminationSignal([&window] { window.close(); });
  window.show();
  if (!file.isEmpty())
    window.openLog(file);
  return app.exec();
}
