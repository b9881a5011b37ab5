// The logview program as reports and scripts run it: --export without a
// window and without a display, with nothing set for Qt's platform.
#include "skiprule.h"
#include "stationlog.h"
#include "tests/support/hostilefiles.h"
#include "tests/support/programenv.h"
#include "tests/support/writecases.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct ProgramRun {
  int exitCode = -1;
  QString err;
};

ProgramRun logview(const QStringList &args, int waitMs = 60000,
                   const QString &lang = QString()) {
  testsupport::ProgramFolders folders;
  QProcess p;
  QProcessEnvironment env = folders.environment();
  if (!lang.isEmpty()) {
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_NUMERIC"));
    env.insert(QStringLiteral("LANG"), lang);
  }
  for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QString::fromLatin1(name));
  folders.prepare(p, env);
  p.start(QStringLiteral(LOGVIEW_BINARY), args);
  ProgramRun r;
  if (!p.waitForFinished(waitMs)) {
    p.kill();
    p.waitForFinished();
    r.err = QStringLiteral("did not end");
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

} // namespace

TEST(LogviewProgram, ExportsWithoutADisplay) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("Lauf_07.csv"));
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A cut last line is left out and said; the export still works.
    f.write(testlog::logBytes(testlog::run(600),
                              QLocale(QLocale::German, QLocale::Germany)) +
            "09:05:00;14");
  }
  const QString png = dir.filePath(QStringLiteral("out.png"));
  ProgramRun r = logview({log, QStringLiteral("--export"), png});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_NE(r.err.indexOf(QStringLiteral("unvollständig")), -1)
      << r.err.toStdString();
  EXPECT_EQ(QImage(png).size(), QSize(1200, 700));

  const QString svg = dir.filePath(QStringLiteral("out.svg"));
  r = logview({log, QStringLiteral("--export"), svg, QStringLiteral("--size"),
               QStringLiteral("800x500")});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  QFile s(svg);
  ASSERT_TRUE(s.open(QIODevice::ReadOnly));
  EXPECT_TRUE(s.readAll().contains("<svg"));

  // The CSV in the convention of the program's regional settings, or as
  // asked for.
  const struct {
    const char *lang;
    QStringList options;
    const char *firstLine;
  } cases[] = {
      {"C", {}, "09:00:00,0,,0,1.5,-0.5,800\r"},
      {"de_DE.UTF-8", {}, "09:00:00;0;;0;1,5;-0,5;800\r"},
      {"de_DE.UTF-8",
       {QStringLiteral("--csv-format=c")},
       "09:00:00,0,,0,1.5,-0.5,800\r"},
      {"de_DE.UTF-8",
       {QStringLiteral("--csv-format=locale")},
       "09:00:00;0;;0;1,5;-0,5;800\r"},
      {"C",
       {QStringLiteral("--csv-format"), QStringLiteral("c")},
       "09:00:00,0,,0,1.5,-0.5,800\r"},
  };
  // (Qt takes the decimal separator from LANG itself, installed or not.)
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " +
                 c.options.join(QLatin1Char(' ')).toStdString());
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    QFile::remove(csv);
    r = logview(QStringList{log, QStringLiteral("--export"), csv} + c.options,
                60000, QString::fromLatin1(c.lang));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = f.readAll().split('\n');
    ASSERT_EQ(rows.size(), 602); // the column line, 600 lines, the last end
    EXPECT_EQ(rows[1], QByteArray(c.firstLine));
  }
  r = logview({log, QStringLiteral("--export"), dir.filePath("x.csv"),
               QStringLiteral("--csv-format=de")});
  EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("--csv-format")))
      << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("x.csv")));

  const QString xlsx = dir.filePath(QStringLiteral("out.xlsx"));
  r = logview({log, QStringLiteral("--export"), xlsx});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_GT(QFileInfo(xlsx).size(), 1000);
}

TEST(LogviewProgram, NamesTheLineThatDoesNotFitAndWritesNothing) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("kaputt.csv"));
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testlog::logBytes(testlog::run(3), QLocale::c()) +
            "09:00:02;1;2;3;4;x\r\n");
  }
  const QString png = dir.filePath(QStringLiteral("out.png"));
  const ProgramRun r = logview({log, QStringLiteral("--export"), png});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.indexOf(QStringLiteral("Zeile 12 passt nicht")), -1)
      << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(png));

  EXPECT_EQ(logview({QStringLiteral("--export"), png}).exitCode, 2);
  EXPECT_EQ(logview({log, QStringLiteral("--export"), png,
                     QStringLiteral("--size"), QStringLiteral("big")})
                .exitCode,
            2);
}

namespace {

// Exports in every format onto what stands under the output's name: a
// plain file or none is written; a link is not followed, a FIFO does not
// block the program, a device or a folder is not written to; each said.
void exportOnto(const QList<writecases::Under> &unders) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("Lauf_07.csv"));
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testlog::logBytes(testlog::run(20), QLocale::c()));
  }
  const writecases::Outside outside;
  for (writecases::Under under : unders) {
    for (const char *suffix : {"csv", "png", "svg", "xlsx"}) {
      SCOPED_TRACE(std::string(writecases::name(under)) + ", " + suffix);
      const QString out =
          dir.filePath(QStringLiteral("out.") + QLatin1String(suffix));
      ASSERT_TRUE(writecases::make(under, out, outside));
      const mode_t before = writecases::typeOf(out);
      const bool writable = under == writecases::Under::Nothing ||
                            under == writecases::Under::File;
      const ProgramRun r =
          logview({log, QStringLiteral("--export"), out}, 15000);
      EXPECT_EQ(r.exitCode, writable ? 0 : 1) << r.err.toStdString();
      if (writable) {
        EXPECT_EQ(writecases::typeOf(out), mode_t(S_IFREG));
        EXPECT_GT(QFileInfo(out).size(), 100);
      } else {
        EXPECT_TRUE(r.err.contains(QStringLiteral("kann nicht geschrieben")))
            << r.err.toStdString();
        EXPECT_EQ(writecases::typeOf(out), before);
      }
      QFile::remove(out);
      QDir().rmdir(out);
    }
  }
  EXPECT_TRUE(outside.untouched());
}

} // namespace

TEST(LogviewProgram, ExportsOnlyOntoAPlainFileOrNone) {
  using writecases::Under;
  exportOnto({Under::Nothing, Under::File, Under::LinkToFile,
              Under::DanglingLink, Under::Fifo, Under::Folder});
}

// Only root can make a device node under an export's name; the plot test
// exports onto /dev/null for every user.
TEST(LogviewProgram, ExportOntoADeviceIsRefusedAsRoot) {
  NEEDS_ROOT("a device node can only be made by root");
  exportOnto({writecases::Under::Device});
}

// --export on what is no log file: at once, exit 1, the file and the
// reason said; nothing written. A log with a byte order mark exports.
TEST(LogviewProgram, ExportRefusesWhatIsNoReadableFileAtOnce) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("out.png"));
  for (const auto &h :
       testsupport::hostileNames(dir, QStringLiteral("a.csv"))) {
    QElapsedTimer t;
    t.start();
    const ProgramRun r = logview({h.path, QStringLiteral("--export"), png});
    EXPECT_LT(t.elapsed(), 20000) << h.what;
    EXPECT_EQ(r.exitCode, 1) << h.what << ": " << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(h.path)) << h.what;
    EXPECT_TRUE(r.err.contains(h.reasonPart))
        << h.what << ": " << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(png)) << h.what;
  }
  const QString marked = dir.filePath(QStringLiteral("bom.csv"));
  {
    QFile f(marked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF" + testlog::logBytes(testlog::run(4), QLocale::c()));
  }
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  const ProgramRun r = logview({marked, QStringLiteral("--export"), csv});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  QFile c(csv);
  ASSERT_TRUE(c.open(QIODevice::ReadOnly));
  EXPECT_EQ(c.readAll().count('\n'), 5); // the column line and 4 lines
}

// The window on a FIFO (it hung before): the program runs, says why, and
// ends on SIGTERM as usual, in its own home and settings folders.
TEST(LogviewProgram, AWindowOnAFifoRunsAndEndsOnRequest) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("Probe.csv"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  testsupport::ProgramFolders folders;
  QProcess p;
  folders.prepare(p);
  p.start(QStringLiteral(LOGVIEW_BINARY), {fifo});
  ASSERT_TRUE(p.waitForStarted(5000));
  // Up and in its event loop: it would have ended or hung otherwise.
  EXPECT_FALSE(p.waitForFinished(4000))
      << p.readAllStandardError().toStdString();
  QElapsedTimer t;
  t.start();
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(5000));
  EXPECT_LT(t.elapsed(), 700); // by the window, not the watchdog
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

// The export takes the events file beside the log: the date and whether
// each value was current, or by --stale-empty no stale value at all.
// Without the file the CSV is as before and stderr says the dates are
// unknown.
TEST(LogviewProgram, ExportTakesTheEventsFileBesideTheLog) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("Lauf_08.csv"));
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testlog::logBytes(testlog::run(20), QLocale(QLocale::German)));
  }
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  ProgramRun r = logview({log, QStringLiteral("--export"), csv});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Datum unbekannt")))
      << r.err.toStdString();
  const auto rows = [&] {
    QFile c(csv);
    EXPECT_TRUE(c.open(QIODevice::ReadOnly));
    return c.readAll().split('\n');
  };
  EXPECT_FALSE(rows()[0].contains("Zeitpunkt"));

  {
    QFile e(dir.filePath(QStringLiteral("Lauf_08.events.csv")));
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write("Zeitpunkt;Zeile;Ereignis;Quelle;Angabe\r\n"
            "2027-01-03T09:00:00.000+01:00;1;Beginn;;Lauf_08.csv\r\n"
            "2027-01-03T09:00:04.900+01:00;11;AusfallBeginn;Pumpe;"
            "keine Antwort\r\n");
  }
  // In the regional convention the event columns take its separator too.
  r = logview({log, QStringLiteral("--export"), csv});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const char sep = QLocale().decimalPoint() == QLatin1String(",") ? ';' : ',';
  EXPECT_TRUE(rows()[0].endsWith(
      QByteArray(",Zeitpunkt,Masse aktuell,MSC1211_Wert0 aktuell,P_System "
                 "aktuell,CORI_Flow aktuell,Drehzahl_Ist aktuell\r")
          .replace(',', sep)))
      << rows()[0].toStdString();
  r = logview({log, QStringLiteral("--export"), csv,
               QStringLiteral("--csv-format=c"),
               QStringLiteral("--stale-empty")});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains(QStringLiteral("Datum"))) << r.err.toStdString();
  const QList<QByteArray> dated = rows();
  ASSERT_EQ(dated.size(), 22);
  EXPECT_TRUE(dated[0].endsWith(",Zeitpunkt,Masse aktuell,MSC1211_Wert0 "
                                "aktuell,P_System aktuell,CORI_Flow aktuell,"
                                "Drehzahl_Ist aktuell\r"));
  EXPECT_EQ(dated[10], QByteArray("09:00:04,4,1499.6875,0.1125,1.509,3.333,"
                                  "800,2027-01-03T09:00:04.000+01:00,1,1,1,1,"
                                  "1\r"));
  EXPECT_EQ(dated[11], QByteArray("09:00:05,5,1499.625,0.125,1.51,-0.5,,"
                                  "2027-01-03T09:00:05.000+01:00,1,1,1,1,"
                                  "0\r"));

  // The option is for the CSV only.
  r = logview({log, QStringLiteral("--export"),
               dir.filePath(QStringLiteral("a.png")),
               QStringLiteral("--stale-empty")});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("--stale-empty")))
      << r.err.toStdString();
}
