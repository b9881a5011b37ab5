// logview [FILE]                      the viewer window, following FILE
// logview --choose PATH               the window, asking first for the log
//                                     (PATH: a folder, or a file in it)
// logview FILE --export OUT [--size WxH] [--csv-format=locale|c]
//                            [--stale-empty]
//                                     OUT (.png, .svg, .csv or .xlsx)
//                                     without a window, also without a
//                                     display
// logview -h|--help|--version
#include "common/commandline.h"
#include "common/startup.h"
#include "common/termination.h"
#include "logview/export.h"
#include "logview/logfile.h"
#include "logview/logreader.h"
#include "logview/logviewwindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace {

void say(const QString &text) {
  std::fprintf(stderr, "logview: %s\n", text.toLocal8Bit().constData());
}

int exportFile(const QString &in, const QString &out, QSize size,
               logview::CsvFormat csvFormat, bool staleEmpty) {
  // Read as the window reads it: a regular file only, in pieces, bounded.
  logview::LogFile f;
  logview::LogReader reader;
  if (!f.open(in) || f.follow(reader).failed) {
    say(f.error());
    return 1;
  }
  const logview::ReadResult r = logview::readLog(std::move(reader));
  if (!r.error.isEmpty()) {
    say(QStringLiteral("%1: %2").arg(in, r.error));
    return 1;
  }
  if (r.cutLastLine)
    say(QStringLiteral("%1: letzte Zeile unvollständig, nicht gelesen")
            .arg(in));
  // The dates and outages come from the events file beside the log; a log
  // without one is exported as ever, and said so.
  const logview::LogEvents events = logview::readLogEvents(in);
  if (!events.problem.isEmpty())
    say(QStringLiteral("%1: %2").arg(in, events.problem));
  QString error;
  bool ok;
  if (out.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
    if (!events.present)
      say(QStringLiteral("%1: Datum unbekannt, keine Ereignisdatei %2; der "
                         "Export hat keine Spalten für Datum und aktuelle "
                         "Werte")
              .arg(in, events.path));
    ok = logview::exportCsv(r.data, out, logview::csvForm(csvFormat), &error,
                            &events, staleEmpty);
  } else if (out.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
    ok = logview::exportXlsx(r.data, logview::sampleIdOf(in), out, &error,
                             logview::firstDayBeside(in, r.data));
  } else {
    logview::PlotView view;
    view.setData(&r.data, logview::sampleIdOf(in));
    view.shaded = logview::shadedSpans(r.data, events);
    ok = logview::exportPicture(view, out, size, &error);
  }
  if (!ok) {
    say(error);
    return 1;
  }
  return 0;
}

// WIDTHxHEIGHT within what a picture can sensibly be.
std::optional<QSize> pictureSize(const QString &text) {
  const auto m =
      QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(text);
  if (!m.hasMatch())
    return std::nullopt;
  const QSize size(m.captured(1).toInt(), m.captured(2).toInt());
  if (size.width() < 200 || size.height() < 150 || size.width() > 20000 ||
      size.height() > 20000)
    return std::nullopt;
  return size;
}

} // namespace

int main(int argc, char **argv) {
  // Help, version and mistakes need no display and open nothing.
  lab::CommandLine commandLine(
      QStringLiteral("logview"),
      QStringLiteral(
          "The measurement log viewer: shows a log of the reactor station "
          "(finished or still being written) as curves over clock time, with "
          "the record's head beside them, and follows the file while it "
          "grows. With --export it draws the log into a picture or a CSV "
          "file instead, without a window and without a display."));
  QCommandLineParser &parser = commandLine.parser();
  const QCommandLineOption exportOption(
      QStringLiteral("export"),
      QStringLiteral("Write FILE's curves to the file named and end, without "
                     "a window: a picture (.png, .svg), the data as CSV "
                     "(.csv, see --csv-format) or as a spreadsheet with "
                     "typed cells and the record's head on a sheet of its "
                     "own (.xlsx)."),
      QStringLiteral("out.png|.svg|.csv|.xlsx"));
  const QCommandLineOption csvFormatOption(
      QStringLiteral("csv-format"),
      QStringLiteral("With --export to .csv: \"locale\" (the default) "
                     "follows the regional settings, \";\" between fields "
                     "and \",\" decimals where they write a decimal comma "
                     "(German), else \",\" and \".\"; \"c\" always writes "
                     "\",\" and \".\"."),
      QStringLiteral("locale|c"));
  const QCommandLineOption sizeOption(
      QStringLiteral("size"),
      QStringLiteral("With --export: the picture's size in pixels (default "
                     "%1x%2).")
          .arg(logview::DefaultPictureSize.width())
          .arg(logview::DefaultPictureSize.height()),
      QStringLiteral("WxH"));
  const QCommandLineOption chooseOption(
      QStringLiteral("choose"),
      QStringLiteral("Ask for the log to open first, in the folder PATH (or "
                     "the folder of the file PATH, that file selected); "
                     "nothing chosen ends the viewer. The station's "
                     "\"Messprotokoll ansehen\" starts the viewer so."),
      QStringLiteral("PATH"));
  const QCommandLineOption staleEmptyOption(
      QStringLiteral("stale-empty"),
      QStringLiteral("With --export to .csv: leave the cell of a value whose "
                     "instrument was out (by the record's events file) "
                     "empty instead of repeating its last value."));
  parser.addOptions({exportOption, sizeOption, csvFormatOption, chooseOption,
                     staleEmptyOption});
  parser.addPositionalArgument(
      QStringLiteral("FILE"),
      QStringLiteral(
          "The measurement log to open (and follow while it grows)."),
      QStringLiteral("[FILE]"));
  commandLine.setMaxArguments(1);
  if (const auto done = commandLine.read(argc, argv))
    return *done;

  const QString file = parser.positionalArguments().value(0);
  const QString out = parser.value(exportOption);
  QSize size = logview::DefaultPictureSize;
  if (parser.isSet(sizeOption)) {
    const auto given = pictureSize(parser.value(sizeOption));
    if (!given)
      return commandLine.usageError(
          QStringLiteral("--size takes WIDTHxHEIGHT between 200x150 and "
                         "20000x20000, e.g. 1200x700, not '%1'")
              .arg(parser.value(sizeOption)));
    size = *given;
  }

  logview::CsvFormat csvFormat = logview::CsvFormat::Locale;
  if (parser.isSet(csvFormatOption)) {
    const QString given = parser.value(csvFormatOption);
    if (given == QStringLiteral("c"))
      csvFormat = logview::CsvFormat::C;
    else if (given != QStringLiteral("locale"))
      return commandLine.usageError(
          QStringLiteral("--csv-format takes \"locale\" or \"c\", not '%1'")
              .arg(given));
  }

  if (parser.isSet(chooseOption) &&
      (!file.isEmpty() || parser.isSet(exportOption)))
    return commandLine.usageError(
        QStringLiteral("--choose asks for the FILE itself; give one or the "
                       "other"));

  if (parser.isSet(staleEmptyOption) &&
      (!parser.isSet(exportOption) ||
       !out.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)))
    return commandLine.usageError(
        QStringLiteral("--stale-empty goes with --export to a .csv file"));

  if (parser.isSet(exportOption)) {
    if (file.isEmpty())
      return commandLine.usageError(
          QStringLiteral("--export needs the log FILE to draw"));
    if (out.isEmpty())
      return commandLine.usageError(
          QStringLiteral("--export needs the name of the file to write"));
    // A picture for a report or a test needs no screen: without a display
    // to reach, draw off screen.
    if (lab::displayProblem(lab::displaySetting(argc, argv),
                            lab::xDisplayReachable))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return exportFile(file, out, size, csvFormat,
                      parser.isSet(staleEmptyOption));
  }

  if (const auto done =
          lab::requireDisplay(QStringLiteral("logview"), argc, argv))
    return *done;
  QApplication app(argc, argv);
  lab::installQtTranslation(app);
  logview::LogViewWindow window;
  lab::onTerminationSignal([&window] { window.close(); });
  window.show();
  if (!file.isEmpty())
    window.openLog(file);
  if (parser.isSet(chooseOption)) {
    // Asked for once the window is up, so the dialog has it as parent.
    const QString start = parser.value(chooseOption);
    QTimer::singleShot(0, &window, [&window, start] {
      if (!window.chooseLog(start))
        window.close();
    });
  }
  return app.exec();
}
