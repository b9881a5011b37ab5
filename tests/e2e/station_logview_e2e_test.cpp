// The station logs a run of the simulated plant; the viewer, opened from
// the station's menu, follows the log as it grows, and the logview
// program exports it without a display: the mass curve falls while the
// pump runs. Under C and German settings, so both decimal separators.
#include "labsimrun.h"
#include "stationonlabsim.h"

#include "common/clock.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"
#include "logview/logviewwindow.h"
#include "logview/plot.h"
#include "serial/portfactory.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct LocaleCase {
  const char *name;
  QLocale locale;
  char separator;
};
void PrintTo(const LocaleCase &c, std::ostream *os) { *os << c.name; }

class StationLogView : public ::testing::TestWithParam<LocaleCase> {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    oldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path())); // the log goes here
    QLocale::setDefault(GetParam().locale);
  }
  void TearDown() override {
    station.reset();
    sim.reset();
    QDir::setCurrent(oldCurrent);
    QLocale::setDefault(QLocale::c());
  }
  int dataLines() const {
    QFile f(dir.filePath(QStringLiteral("lauf-16.csv")));
    if (!f.open(QIODevice::ReadOnly))
      return -1;
    return static_cast<int>(f.readAll().count("\r\n")) - 8;
  }

  QTemporaryDir dir;
  QString oldCurrent;
  std::unique_ptr<e2e::Labsim> sim;
  std::unique_ptr<Kalvora> station;
  QStringList messages;
};

// Mean row of a colour's pixels over a band of columns, -1 when none.
double meanRow(const QImage &image, int x0, int x1, const QRect &area,
               QColor colour) {
  double sum = 0;
  int count = 0;
  for (int x = x0; x < x1; ++x)
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (image.pixelColor(x, y) == colour)
        sum += y, ++count;
  return count ? sum / count : -1;
}

} // namespace

TEST_P(StationLogView, FollowsAndExportsARunOfThePlant) {
  ASSERT_NO_FATAL_FAILURE(e2e::startStationOnLabsim(
      dir.path(), 16, QStringList{}, sim, station, messages));
  // The pump draws the feed off the balance.
  station->Text1->setText(QStringLiteral("V800"));
  station->Command1->click();
  e2e::pumpEvents(2000);

  station->mnuOpen->trigger();
  ASSERT_TRUE(station->Protokoll_);
  station->Protokoll_->TextSampleId->setText(QStringLiteral("lauf-16"));
  station->Protokoll_->TextIL->setText(QStringLiteral("EMIM"));
  station->Protokoll_->Command1->click();
  ASSERT_TRUE(station->MessLog.isOpen()) << messages.join(' ').toStdString();
  ASSERT_TRUE(e2e::pumpEvents(20000, [&] { return dataLines() >= 2; }));

  // "Messprotokoll ansehen…" starts the viewer program, which asks for the
  // log with the current one preselected; the station goes on writing
  // while the viewer runs beside it.
  const QString log = dir.filePath(QStringLiteral("lauf-16.csv"));
  QProcess viewerProgram;
  QStringList viewerArgs;
  station->LogViewProgram = QStringLiteral(LOGVIEW_BINARY);
  station->startProgram = [&](const QString &program, const QStringList &args) {
    viewerArgs = args;
    viewerProgram.start(program, args);
    return viewerProgram.waitForStarted(5000) ? QString()
                                              : viewerProgram.errorString();
  };
  station->mnuViewLog->trigger();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
  ASSERT_EQ(viewerArgs.size(), 2);
  EXPECT_EQ(viewerArgs[0], QStringLiteral("--choose"));
  EXPECT_EQ(QFileInfo(viewerArgs[1]).canonicalFilePath(),
            QFileInfo(log).canonicalFilePath());
  const int beforeViewer = dataLines();
  ASSERT_TRUE(
      e2e::pumpEvents(20000, [&] { return dataLines() >= beforeViewer + 4; }));
  EXPECT_EQ(viewerProgram.state(), QProcess::Running)
      << viewerProgram.readAllStandardError().toStdString();
  viewerProgram.terminate(); // SIGTERM: the viewer closes its window
  EXPECT_TRUE(viewerProgram.waitForFinished(5000));
  EXPECT_EQ(viewerProgram.exitCode(), 0);

  // What the viewer then shows of the chosen log: it follows as the
  // station goes on writing.
  logview::LogViewWindow viewerWindow;
  viewerWindow.showMessage = [&](const QString &, const QString &text) {
    messages << text;
  };
  ASSERT_TRUE(viewerWindow.openLog(log));
  auto *viewer = &viewerWindow;
  const std::size_t atOpen = viewer->reader().data().size();
  ASSERT_TRUE(e2e::pumpEvents(
      20000, [&] { return viewer->reader().data().size() >= atOpen + 8; }))
      << viewer->reader().data().size() << " lines, "
      << viewer->status->text().toStdString();
  station->mnuClose->trigger();
  e2e::pumpEvents(1200, [&] {
    return viewer->reader().data().size() ==
           static_cast<std::size_t>(dataLines());
  });
  EXPECT_EQ(viewer->reader().data().size(),
            static_cast<std::size_t>(dataLines()));
  EXPECT_FALSE(viewer->reader().failed())
      << viewer->reader().error().toStdString();
  EXPECT_EQ(viewer->reader().data().decimalSeparator, GetParam().separator);
  EXPECT_EQ(viewer->TextIL->text(), QStringLiteral("EMIM"));
  EXPECT_EQ(sim->stop(), 0);

  // The program, as a report script runs it: no display, no platform set.
  testsupport::ProgramFolders folders;
  QProcess p;
  QProcessEnvironment env = folders.environment();
  for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QString::fromLatin1(name));
  folders.prepare(p, env);
  const QString png = dir.filePath(QStringLiteral("lauf-16.png"));
  p.start(QStringLiteral(LOGVIEW_BINARY),
          {dir.filePath(QStringLiteral("lauf-16.csv")),
           QStringLiteral("--export"), png});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QImage image(png);
  ASSERT_EQ(image.size(), QSize(1200, 700));

  // Where the program draws the curves, and the mass curve's pixels: low
  // on the left, lower on the right.
  logview::PlotView layout;
  const QRect area = layout.plotArea(image.rect());
  const QColor mass = logview::curveStyles()[logview::Masse].colour;
  const int quarter = area.width() / 4;
  const double early =
      meanRow(image, area.left() + 2, area.left() + quarter, area, mass);
  const double late =
      meanRow(image, area.right() - quarter, area.right() - 1, area, mass);
  ASSERT_GE(early, 0) << "no mass curve on the left";
  ASSERT_GE(late, 0) << "no mass curve on the right";
  EXPECT_GT(late, early + area.height() / 4.0)
      << "the mass does not fall: rows " << early << " -> " << late;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, StationLogView,
    ::testing::Values(
        LocaleCase{"C", QLocale::c(), '.'},
        LocaleCase{"German", QLocale(QLocale::German, QLocale::Germany), ','}),
    [](const auto &info) { return std::string(info.param.name); });
