// The viewer window: the head beside the plot, a log followed while the
// station still writes it, the mouse on the plot, and what it says about
// files that are not logs.
#include "stationlog.h"

#include "common/cp1252.h"
#include "common/textforms.h"
#include "logview/logviewwindow.h"
#include "logview/plotwidget.h"
#include "tests/support/hostilefiles.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cstdio>
#include <gtest/gtest.h>

using logview::LogViewWindow;

namespace {

const QLocale German(QLocale::German, QLocale::Germany);

// Runs the event loop until `done` holds, at most `ms`.
bool waitFor(const std::function<bool()> &done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

class ViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    window.showMessage = [this](const QString &, const QString &text) {
      messages << text;
    };
    window.resize(1200, 700);
    window.show();
  }
  QString write(const QString &name, const QByteArray &bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  void append(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(bytes);
  }
  std::size_t lines() const { return window.reader().data().size(); }
  logview::PlotView &view() { return window.plot->view(); }

  QTemporaryDir dir;
  LogViewWindow window;
  QStringList messages;
};

} // namespace

TEST_F(ViewerTest, ShowsTheRecordHeadBesideTheCurves) {
  const QString path = write(QStringLiteral("Lauf_07.csv"),
                             testlog::logBytes(testlog::run(20), German));
  ASSERT_TRUE(window.openLog(path));
  EXPECT_EQ(window.TextSampleId->text(), QStringLiteral("Lauf_07"));
  EXPECT_EQ(window.TextIL->text(), QStringLiteral("EMIM-Cl (12,5 g)"));
  EXPECT_EQ(window.TextKat->text(), QStringLiteral("AlCl3 (3.10 g)"));
  EXPECT_EQ(window.TextEdukt1->text(),
            QStringLiteral("Isobutan gekühlt (40 g)"));
  EXPECT_EQ(window.TextEdukt2->text(), QStringLiteral("2-Buten"));
  EXPECT_EQ(window.TextILmol_br->text(), QStringLiteral("1:2,5"));
  EXPECT_EQ(window.TextKatVolumen->text(), QStringLiteral("15 µl"));
  EXPECT_EQ(lines(), 20u);
  EXPECT_NE(window.status->text().indexOf(QStringLiteral("20 Messzeilen")), -1)
      << window.status->text().toStdString();
  EXPECT_NE(window.status->text().indexOf(QStringLiteral("\",\"")), -1);
  EXPECT_TRUE(messages.isEmpty());

  // Curves off and on, axes normalised.
  window.curveShown[logview::PSystem]->setChecked(false);
  EXPECT_FALSE(view().shown[logview::PSystem]);
  window.normalised->setChecked(true);
  EXPECT_EQ(view().axisMode, logview::AxisMode::Normalised);
}

// The station writes on while the viewer is open: the curves grow with
// each line, a line half written waits, and a new record of the same
// sample id (the file emptied) is read from its start.
TEST_F(ViewerTest, FollowsALogThatIsStillBeingWritten) {
  const std::vector<testlog::Line> run = testlog::run(30);
  QByteArray first = testlog::headBytes();
  const QString path = write(QStringLiteral("wachsend.csv"), first);
  ASSERT_TRUE(window.openLog(path));
  EXPECT_EQ(lines(), 0u);
  EXPECT_TRUE(window.followTimer.isActive());

  append(path, testlog::lineBytes(run[0], QLocale::c()) +
                   testlog::lineBytes(run[1], QLocale::c()));
  ASSERT_TRUE(waitFor([&] { return lines() == 2; }));
  // Half a line: not shown, said.
  const QByteArray third = testlog::lineBytes(run[2], QLocale::c());
  append(path, third.left(10));
  ASSERT_TRUE(waitFor([&] { return window.reader().pendingBytes() == 10; }));
  EXPECT_EQ(lines(), 2u);
  EXPECT_NE(window.status->text().indexOf(QStringLiteral("unvollständig")), -1)
      << window.status->text().toStdString();
  append(path, third.mid(10));
  ASSERT_TRUE(waitFor([&] { return lines() == 3; }));
  EXPECT_EQ(window.status->text().indexOf(QStringLiteral("unvollständig")), -1);
  EXPECT_EQ(window.reader().data().values[logview::Masse][2], *run[2].masse);
  // The whole view takes in what arrives.
  EXPECT_TRUE(view().showsAll());
  EXPECT_EQ(view().viewStart(), window.reader().data().time.front());
  EXPECT_GE(view().viewEnd(), window.reader().data().time.back());

  // A new record with the same sample id empties the file.
  write(QStringLiteral("wachsend.csv"),
        testlog::logBytes({run[10]}, QLocale::c()));
  ASSERT_TRUE(waitFor([&] { return lines() == 1; }));
  EXPECT_EQ(window.reader().data().time[0], 9 * 3600 + 5);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ViewerTest, SaysWhichLineDoesNotFit) {
  QByteArray bytes = testlog::logBytes(testlog::run(5), German);
  bytes += "09:00:03;1;2;3;4\r\n";
  const QString path = write(QStringLiteral("kaputt.csv"), bytes);
  EXPECT_FALSE(window.openLog(path));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_NE(messages[0].indexOf(QStringLiteral("Zeile 14 passt nicht")), -1)
      << messages[0].toStdString();
  EXPECT_NE(window.status->text().indexOf(QStringLiteral("Zeile 14")), -1);
  EXPECT_EQ(lines(), 5u); // the lines before it are shown
  EXPECT_FALSE(window.followTimer.isActive());

  messages.clear();
  EXPECT_FALSE(window.openLog(dir.filePath(QStringLiteral("fehlt.csv"))));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_NE(messages[0].indexOf(QStringLiteral("fehlt.csv")), -1);
}

TEST_F(ViewerTest, MouseZoomsPansAndReadsTheCursor) {
  const QString path = write(QStringLiteral("maus.csv"),
                             testlog::logBytes(testlog::run(7200), German));
  ASSERT_TRUE(window.openLog(path));
  logview::PlotWidget *plot = window.plot;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect area = view().plotArea(plot->rect());
  const int midY = area.center().y();
  const double fullStart = view().viewStart(), fullEnd = view().viewEnd();

  // Rubber band over the middle third.
  const int x0 = area.left() + area.width() / 3,
            x1 = area.left() + 2 * area.width() / 3;
  const double t0 = view().timeAt(plot->rect(), x0),
               t1 = view().timeAt(plot->rect(), x1);
  QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(x0, midY));
  QTest::mouseMove(plot, QPoint(x1, midY));
  QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(x1, midY));
  EXPECT_FALSE(view().showsAll());
  EXPECT_NEAR(view().viewStart(), t0, 1e-6);
  EXPECT_NEAR(view().viewEnd(), t1, 1e-6);

  // The wheel zooms in around the mouse: the time under it stays.
  const QPoint at(area.left() + area.width() / 4, midY);
  const double under = view().timeAt(plot->rect(), at.x());
  QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(plot, &wheel);
  EXPECT_NEAR(view().timeAt(plot->rect(), at.x()), under, 1e-6);
  EXPECT_LT(view().viewEnd() - view().viewStart(), t1 - t0);

  // Pan with the right button: the time grabbed follows the mouse.
  const double span = view().viewEnd() - view().viewStart();
  const QPoint from(area.center()), to(area.center() + QPoint(100, 0));
  const double grabbed = view().timeAt(plot->rect(), from.x());
  QTest::mousePress(plot, Qt::RightButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to),
                   plot->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &move);
  QTest::mouseRelease(plot, Qt::RightButton, {}, to);
  EXPECT_NEAR(view().timeAt(plot->rect(), to.x()), grabbed, 1e-6);
  EXPECT_NEAR(view().viewEnd() - view().viewStart(), span, 1e-6);

  // The cursor reads the time and every shown value of the nearest line.
  const logview::LogData &d = window.reader().data();
  const std::size_t line = 1234;
  view().resetView();
  plot->refresh();
  QTest::mouseMove(plot, QPoint(static_cast<int>(std::lround(
                                    view().xAt(plot->rect(), d.time[line]))),
                                midY));
  ASSERT_TRUE(plot->cursorTime().has_value());
  const auto nearest = view().lineAt(*plot->cursorTime());
  ASSERT_TRUE(nearest);
  EXPECT_LE(std::abs(d.time[*nearest] - d.time[line]),
            2 * (fullEnd - fullStart) / area.width());
  const QString text = window.readout->text();
  EXPECT_NE(text.indexOf(logview::clockText(d.time[*nearest])), -1)
      << text.toStdString();
  // Values in the viewer's own regional form.
  EXPECT_NE(
      text.indexOf(lab::generalNumber(d.values[logview::PSystem][*nearest])),
      -1)
      << text.toStdString();
  EXPECT_NE(text.indexOf(QStringLiteral("Drehzahl_Ist")), -1);

  // Double click: the whole log again.
  view().setView(t0, t1);
  QTest::mouseDClick(plot, Qt::LeftButton, {}, area.center());
  EXPECT_TRUE(view().showsAll());
  EXPECT_EQ(view().viewStart(), fullStart);
}

// What users do to a log the window follows: an editor or a sync tool
// saves it anew by rename, and the window reads the new file from its
// start; a log saved as UTF-8 with a byte order mark opens.
TEST_F(ViewerTest, FollowsALogReplacedByRename) {
  const std::vector<testlog::Line> run = testlog::run(30);
  const QString path = write(QStringLiteral("Probe.csv"),
                             testlog::logBytes({run[0], run[1]}, German));
  ASSERT_TRUE(window.openLog(path));
  EXPECT_EQ(lines(), 2u);
  const QString fresh = write(
      QStringLiteral("Probe.csv.tmp"),
      "\xEF\xBB\xBF" + lab::fromCp1252(testlog::logBytes(
                                           {run[20], run[21], run[22]}, German))
                           .toUtf8());
  ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(),
                        QFile::encodeName(path).constData()),
            0);
  ASSERT_TRUE(waitFor([&] { return lines() == 3; }));
  EXPECT_EQ(window.reader().data().time[0], 9 * 3600 + 10);
  EXPECT_EQ(window.TextEdukt1->text(),
            QStringLiteral("Isobutan gekühlt (40 g)"));
  EXPECT_TRUE(window.followTimer.isActive());
  EXPECT_TRUE(messages.isEmpty());
}

// What is no readable file is refused at once, the window says which file
// and why, and nothing is followed.
TEST_F(ViewerTest, RefusesWhatIsNoReadableFileAtOnce) {
  for (const auto &h :
       testsupport::hostileNames(dir, QStringLiteral("a.csv"))) {
    messages.clear();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(window.openLog(h.path)) << h.what;
    EXPECT_LT(t.elapsed(), 1000) << h.what;
    ASSERT_EQ(messages.size(), 1) << h.what;
    EXPECT_TRUE(messages[0].contains(h.reasonPart))
        << h.what << ": " << messages[0].toStdString();
    EXPECT_TRUE(window.status->text().contains(h.reasonPart)) << h.what;
    EXPECT_FALSE(window.followTimer.isActive()) << h.what;
  }
}

// The file menu's data exports: the proposal beside the log, the CSV in
// the convention of the viewer's regional settings or with "." decimals,
// and the spreadsheet; a target that cannot be written is said.
TEST_F(ViewerTest, ExportsTheDataInEachFormFromTheMenu) {
  const QString path = write(QStringLiteral("Lauf_07.csv"),
                             testlog::logBytes(testlog::run(4), German));
  ASSERT_TRUE(window.openLog(path));
  QString proposed;
  QString answer;
  window.chooseFile = [&](const QString &, const QString &folder,
                          const QString &, bool save) {
    EXPECT_TRUE(save);
    proposed = folder;
    return answer;
  };
  const bool comma = QLocale().decimalPoint() == QLatin1String(",");
  const struct {
    const char *action;
    const char *proposal;
    const char *file;
    QByteArray firstLine; // of the data, for a CSV
  } cases[] = {
      {"mnuExportCsv", comma ? "Lauf_07_komma.csv" : "Lauf_07_punkt.csv",
       "a.csv",
       comma ? "09:00:00;0;;0;1,5;-0,5;800\r" : "09:00:00,0,,0,1.5,-0.5,800\r"},
      {"mnuExportCsvPunkt", "Lauf_07_punkt.csv", "b.csv",
       "09:00:00,0,,0,1.5,-0.5,800\r"},
      {"mnuExportXlsx", "Lauf_07.xlsx", "c.xlsx", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    auto *action = window.findChild<QAction *>(QString::fromLatin1(c.action));
    ASSERT_TRUE(action);
    answer = dir.filePath(QString::fromLatin1(c.file));
    action->trigger();
    EXPECT_EQ(proposed, dir.filePath(QString::fromLatin1(c.proposal)));
    QFile f(answer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    if (c.firstLine.isEmpty())
      EXPECT_TRUE(bytes.startsWith("PK\x03\x04"));
    else
      EXPECT_EQ(bytes.split('\n').value(1), c.firstLine);
    answer =
        dir.filePath(QStringLiteral("no/such/") + QString::fromLatin1(c.file));
    action->trigger();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(answer)) << messages[0].toStdString();
    messages.clear();
  }
}

// With the record's events file beside the log the window gives the
// record's date and its outages, shaded and under the cursor; without it,
// the status line says that the dates are unknown.
TEST_F(ViewerTest, TheEventsFileGivesDatesAndOutages) {
  const QString bare = write(QStringLiteral("ohne.csv"),
                             testlog::logBytes(testlog::run(600), German));
  ASSERT_TRUE(window.openLog(bare));
  EXPECT_TRUE(window.status->text().contains(
      QStringLiteral("Datum unbekannt (keine Ereignisdatei ohne.events.csv)")))
      << window.status->text().toStdString();
  EXPECT_TRUE(view().shaded.empty());

  const QString path = write(QStringLiteral("mit.csv"),
                             testlog::logBytes(testlog::run(600), German));
  write(QStringLiteral("mit.events.csv"),
        "Zeitpunkt;Zeile;Ereignis;Quelle;Angabe\r\n"
        "2027-01-03T09:00:00.000+01:00;1;Beginn;;mit.csv\r\n"
        "2027-01-03T09:00:50.100+01:00;101;AusfallBeginn;Pumpe;"
        "Kabel gezogen\r\n"
        "2027-01-03T09:01:15.100+01:00;151;AusfallEnde;Pumpe;"
        "Kabel gezogen\r\n");
  ASSERT_TRUE(window.openLog(path));
  const QString date =
      QLocale().toString(QDate(2027, 1, 3), QLocale::ShortFormat);
  EXPECT_TRUE(window.status->text().contains(
      QStringLiteral("am %1, 1 Ausfall").arg(date)))
      << window.status->text().toStdString();
  ASSERT_EQ(view().shaded.size(), 1u);

  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  logview::PlotWidget *plot = window.plot;
  const logview::LogData &d = window.reader().data();
  const int midY = view().plotArea(plot->rect()).center().y();
  const auto cursorAt = [&](std::size_t line) {
    QTest::mouseMove(
        plot,
        QPoint(int(std::lround(view().xAt(plot->rect(), d.time[line]))), midY));
    return window.readout->text();
  };
  const QString inside = cursorAt(120);
  EXPECT_TRUE(inside.contains(QStringLiteral("Ausfall Pumpe")))
      << inside.toStdString();
  EXPECT_TRUE(inside.contains(date)) << inside.toStdString();
  EXPECT_FALSE(cursorAt(300).contains(QStringLiteral("Ausfall")));
}
