// The plot's reduction to pixel columns and what the pictures show.
#include "stationlog.h"

#include "logview/export.h"
#include "logview/plot.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using logview::decimate;
using logview::Polyline;

namespace {

std::size_t points(const std::vector<Polyline> &lines) {
  std::size_t n = 0;
  for (const Polyline &l : lines)
    n += l.size();
  return n;
}

double highest(const std::vector<Polyline> &lines) {
  double v = -INFINITY;
  for (const Polyline &l : lines)
    for (const QPointF &p : l)
      v = std::max(v, p.y());
  return v;
}
double lowest(const std::vector<Polyline> &lines) {
  double v = INFINITY;
  for (const Polyline &l : lines)
    for (const QPointF &p : l)
      v = std::min(v, p.y());
  return v;
}

// Pixels of a colour in one column of an image.
std::vector<int> rowsOf(const QImage &image, int x, QColor colour) {
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y)
    if (image.pixelColor(x, y) == colour)
      rows.push_back(y);
  return rows;
}

} // namespace

// 24 hours at two lines a second onto 1000 columns: two points a column
// at most, and a single line's spike or dip still shows.
TEST(Decimate, KeepsEveryColumnsLowestAndHighest) {
  const std::size_t n = 172800;
  std::vector<double> t(n), v(n);
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = 36000 + static_cast<double>(i / 2);
    v[i] = std::sin(static_cast<double>(i) * 1e-4);
  }
  v[100001] = 50;  // one line's spike
  v[150003] = -50; // and one's dip
  const std::vector<Polyline> all =
      decimate(t, v, true, t.front(), t.back(), 1000);
  EXPECT_LE(points(all), 2000u + 2);
  EXPECT_EQ(highest(all), 50);
  EXPECT_EQ(lowest(all), -50);
  // Zoomed to ten minutes around the spike: still there, at its time.
  const std::vector<Polyline> zoomed =
      decimate(t, v, true, t[100001] - 300, t[100001] + 300, 1000);
  ASSERT_EQ(zoomed.size(), 1u);
  EXPECT_EQ(highest(zoomed), 50);
  bool atItsTime = false;
  for (const QPointF &p : zoomed[0])
    atItsTime |= p.y() == 50 && p.x() == t[100001];
  EXPECT_TRUE(atItsTime);
  // The points follow the log's order.
  for (std::size_t i = 1; i < zoomed[0].size(); ++i)
    EXPECT_LE(zoomed[0][i - 1].x(), zoomed[0][i].x());
}

// Fewer lines than columns: every line as it is, the curve running on to
// the edges where the lines to the neighbours outside cross them, and a
// missing value breaking the curve.
TEST(Decimate, SparseDataComesBackLineByLine) {
  const std::vector<double> t = {0, 10, 20, 30, 40, 50};
  const std::vector<double> v = {0, 10, NAN, 30, 40, 50};
  const std::vector<Polyline> lines = decimate(t, v, true, 5, 45, 800);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Polyline{{5, 5}, {10, 10}}));
  EXPECT_EQ(lines[1], (Polyline{{30, 30}, {40, 40}, {45, 45}}));
  EXPECT_TRUE(decimate(t, v, true, 60, 70, 800).empty());
  // Times that go back are drawn as logged, without a search.
  const std::vector<double> back = {0, 10, 5, 20};
  const std::vector<Polyline> b =
      decimate(back, {1, 2, 3, 4}, false, 0, 20, 400);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].size(), 4u);
}

TEST(PlotView, ZoomPanAndResetStayOnTheLog) {
  logview::LogData d;
  for (int i = 0; i < 7200; ++i) {
    d.time.push_back(50000 + i);
    for (auto &c : d.values)
      c.push_back(i);
  }
  logview::PlotView view;
  view.setData(&d, QStringLiteral("x"));
  EXPECT_TRUE(view.showsAll());
  EXPECT_EQ(view.viewStart(), 50000);
  EXPECT_EQ(view.viewEnd(), 57199);
  view.zoom(0.5, 50000); // around the start: the start stays
  EXPECT_EQ(view.viewStart(), 50000);
  EXPECT_DOUBLE_EQ(view.viewEnd(), 50000 + 7199 / 2.0);
  view.pan(-1000); // not before the first line
  EXPECT_EQ(view.viewStart(), 50000);
  view.pan(1e6); // nor after the last
  EXPECT_EQ(view.viewEnd(), 57199);
  view.setView(51000, 51000.5); // two seconds at least
  EXPECT_DOUBLE_EQ(view.viewEnd() - view.viewStart(), 2.0);
  view.zoom(1e4, 51000); // out past the whole log: the whole log
  EXPECT_TRUE(view.showsAll());
  view.setView(51000, 52000);
  // Growing data leaves a zoomed view where it is ...
  d.time.push_back(60000);
  for (auto &c : d.values)
    c.push_back(0);
  EXPECT_EQ(view.viewEnd(), 52000);
  view.resetView(); // ... and the whole view takes it in.
  EXPECT_EQ(view.viewEnd(), 60000);
  const QRect bounds(0, 0, 1200, 700);
  EXPECT_NEAR(view.timeAt(bounds, view.xAt(bounds, 55555)), 55555, 1e-6);
  EXPECT_EQ(*view.lineAt(50010.4), 10u);
  EXPECT_EQ(*view.lineAt(1e9), d.size() - 1);
}

TEST(PlotView, ClockTimeGoesOnPastMidnight) {
  EXPECT_EQ(logview::clockText(9 * 3600 + 5 * 60 + 7),
            QStringLiteral("09:05:07"));
  EXPECT_EQ(logview::clockText(86400 + 61, false),
            QStringLiteral("00:01 (+1)"));
}

// The picture of a falling mass: the mass curve's pixels sink from left
// to right; one line's spike in 24 hours shows as a pixel column.
TEST(PlotPicture, ShowsTheCurvesAsTheLogHasThem) {
  logview::LogData d;
  const std::size_t n = 172800;
  for (std::size_t i = 0; i < n; ++i) {
    d.time.push_back(43200 + static_cast<double>(i / 2));
    d.values[logview::Masse].push_back(2000 - 0.01 * static_cast<double>(i));
    d.values[logview::MscWert0].push_back(i == 86401 ? 100 : 1);
    for (int c = 2; c < logview::ColumnCount; ++c)
      d.values[c].push_back(0);
  }
  logview::PlotView view;
  view.setData(&d, QStringLiteral("Lauf"));
  view.shown = {true, true, false, false, false};
  QImage image(1200, 700, QImage::Format_RGB32);
  {
    QPainter p(&image);
    view.render(p, image.rect());
  }
  const QRect area = view.plotArea(image.rect());
  const QColor mass = logview::curveStyles()[logview::Masse].colour;
  const std::vector<int> left = rowsOf(image, area.left() + 20, mass);
  const std::vector<int> right = rowsOf(image, area.right() - 20, mass);
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  EXPECT_GT(right.front(), left.back() + area.height() / 2);
  // The spike: a column of the board value's colour reaching near the top.
  const QColor board = logview::curveStyles()[logview::MscWert0].colour;
  const int spikeX =
      static_cast<int>(std::lround(view.xAt(image.rect(), d.time[86401])));
  bool found = false;
  for (int x = spikeX - 1; x <= spikeX + 1; ++x) {
    const std::vector<int> rows = rowsOf(image, x, board);
    found |= !rows.empty() && rows.front() < area.top() + area.height() / 10;
  }
  EXPECT_TRUE(found);
}

TEST(Export, WritesPngSvgAndCsv) {
  const QByteArray bytes =
      testlog::logBytes(testlog::run(3, QTime(23, 59, 59)),
                        QLocale(QLocale::German, QLocale::Germany));
  const logview::ReadResult r = logview::readLog(testlog::view(bytes));
  ASSERT_TRUE(r.error.isEmpty());
  // "." decimals whatever the log had, the empty mass empty, seconds on
  // across midnight.
  EXPECT_EQ(logview::csvText(r.data, logview::csvForm(logview::CsvFormat::C)),
            QByteArray("Zeit,Sekunden,Masse [g],MSC1211_Wert0,P_System [bar],"
                       "CORI_Flow,Drehzahl_Ist [1/min]\r\n"
                       "23:59:59,0,,0,1.5,-0.5,800\r\n"
                       "23:59:59,0,,0.0125,1.501,3.333,801\r\n"
                       "00:00:00,1,1500.125,0.025,1.502,-0.5,802\r\n"));
  // The user's convention: a German spreadsheet reads ";" and ",".
  EXPECT_EQ(
      logview::csvText(
          r.data, logview::csvForm(logview::CsvFormat::Locale,
                                   QLocale(QLocale::German, QLocale::Germany))),
      QByteArray("Zeit;Sekunden;Masse [g];MSC1211_Wert0;P_System [bar];"
                 "CORI_Flow;Drehzahl_Ist [1/min]\r\n"
                 "23:59:59;0;;0;1,5;-0,5;800\r\n"
                 "23:59:59;0;;0,0125;1,501;3,333;801\r\n"
                 "00:00:00;1;1500,125;0,025;1,502;-0,5;802\r\n"));

  QTemporaryDir dir;
  logview::PlotView view;
  view.setData(&r.data, QStringLiteral("Lauf"));
  QString error;
  ASSERT_TRUE(logview::exportPicture(view, dir.filePath("a.png"),
                                     QSize(640, 400), &error))
      << error.toStdString();
  EXPECT_EQ(QImage(dir.filePath("a.png")).size(), QSize(640, 400));
  ASSERT_TRUE(logview::exportPicture(view, dir.filePath("a.svg"),
                                     QSize(640, 400), &error));
  QFile svg(dir.filePath("a.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  const QByteArray text = svg.readAll();
  EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
  EXPECT_TRUE(text.contains("polyline")) << "no curve in the SVG";
  EXPECT_FALSE(logview::exportPicture(view, dir.filePath("a.gif"),
                                      QSize(640, 400), &error));
  EXPECT_FALSE(
      logview::exportCsv(r.data, dir.filePath("no/such/dir.csv"), {}, &error));
  EXPECT_NE(error.indexOf(QStringLiteral("dir.csv")), -1);
  // A device takes no export (and is not replaced, whoever runs this).
  EXPECT_FALSE(
      logview::exportCsv(r.data, QStringLiteral("/dev/null"), {}, &error));
  EXPECT_NE(error.indexOf(QStringLiteral("Gerät")), -1) << error.toStdString();
  EXPECT_FALSE(logview::exportXlsx(r.data, QStringLiteral("Lauf"),
                                   QStringLiteral("/dev/null"), &error));
  EXPECT_NE(error.indexOf(QStringLiteral("Gerät")), -1) << error.toStdString();
  EXPECT_FALSE(logview::exportXlsx(r.data, QStringLiteral("Lauf"),
                                   dir.filePath("no/such/dir.xlsx"), &error));
  EXPECT_NE(error.indexOf(QStringLiteral("dir.xlsx")), -1);
  // A workbook is a zip archive.
  ASSERT_TRUE(logview::exportXlsx(r.data, QStringLiteral("Lauf"),
                                  dir.filePath("a.xlsx"), &error))
      << error.toStdString();
  QFile book(dir.filePath("a.xlsx"));
  ASSERT_TRUE(book.open(QIODevice::ReadOnly));
  EXPECT_TRUE(book.read(4) == QByteArray("PK\x03\x04"));
}

// Which convention the locales give, the decimal comma's own and the rest.
TEST(Export, CsvFollowsTheLocalesDecimalSeparator) {
  const struct {
    QLocale locale;
    logview::CsvForm form;
  } cases[] = {
      {QLocale::c(), {',', '.'}},
      {QLocale(QLocale::English, QLocale::UnitedStates), {',', '.'}},
      {QLocale(QLocale::German, QLocale::Germany), {';', ','}},
      {QLocale(QLocale::German, QLocale::Switzerland), {',', '.'}},
      {QLocale(QLocale::French, QLocale::France), {';', ','}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    const logview::CsvForm form =
        logview::csvForm(logview::CsvFormat::Locale, c.locale);
    EXPECT_EQ(form.separator, c.form.separator);
    EXPECT_EQ(form.decimal, c.form.decimal);
    const logview::CsvForm always =
        logview::csvForm(logview::CsvFormat::C, c.locale);
    EXPECT_EQ(always.separator, ',');
    EXPECT_EQ(always.decimal, '.');
  }
}

// The date of a log's first line from the description beside it: only a
// creation time a few seconds before the first line counts; one of
// another record under the same name, or none, gives no date.
TEST(Export, FirstDayComesOnlyFromADescriptionThatFitsTheLog) {
  const struct {
    const char *created;
    QTime firstLine;
    QDate day; // invalid: none
  } cases[] = {
      {"2026-06-10T09:30:00+02:00", QTime(9, 30, 0), QDate(2026, 6, 10)},
      {"2026-06-10T09:30:00+02:00", QTime(9, 30, 1), QDate(2026, 6, 10)},
      {"2026-06-10T09:30:00Z", QTime(9, 30, 5), QDate(2026, 6, 10)},
      // Created just before midnight, the first line just after.
      {"2026-06-10T23:59:59.800+02:00", QTime(0, 0, 0), QDate(2026, 6, 11)},
      // Another record of the same sample id.
      {"2026-06-10T09:30:00+02:00", QTime(9, 30, 6), QDate()},
      {"2026-06-10T09:30:00+02:00", QTime(9, 29, 59), QDate()},
      {"2026-05-02T14:00:00+02:00", QTime(9, 30, 0), QDate()},
      {"kein Datum", QTime(9, 30, 0), QDate()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.created) + " " +
                 c.firstLine.toString().toStdString());
    const logview::ReadResult r = logview::readLog(testlog::view(
        testlog::logBytes(testlog::run(3, c.firstLine), QLocale::c())));
    ASSERT_TRUE(r.error.isEmpty());
    const QByteArray description =
        QByteArray("{\"dc:created\": \"") + c.created + "\"}";
    EXPECT_EQ(logview::firstDayFromDescription(description, r.data), c.day);
  }
  const logview::ReadResult r = logview::readLog(testlog::view(
      testlog::logBytes(testlog::run(3, QTime(9, 30)), QLocale::c())));
  EXPECT_FALSE(
      logview::firstDayFromDescription("nicht JSON", r.data).isValid());
  EXPECT_FALSE(logview::firstDayFromDescription("{}", r.data).isValid());
}

namespace {

// Six lines from 23:59:58 across midnight, with the pump out from line 2
// to line 4 and the balance from line 6 on, as the station's events file
// has them.
const QByteArray NightEvents =
    "Zeitpunkt;Zeile;Ereignis;Quelle;Angabe\r\n"
    "2027-01-03T23:59:58.000+01:00;1;Beginn;;Lauf.csv\r\n"
    "2027-01-03T23:59:58.400+01:00;2;AusfallBeginn;Pumpe;"
    "Kabel gezogen\r\n"
    "2027-01-03T23:59:59.300+01:00;4;AusfallEnde;Pumpe;"
    "Kabel gezogen\r\n"
    "2027-01-04T00:00:00.000+01:00;5;Mitternacht;;\r\n"
    "2027-01-04T00:00:00.200+01:00;6;AusfallBeginn;Waage;keine Antwort\r\n";

logview::ReadResult nightLog() {
  return logview::readLog(testlog::view(testlog::logBytes(
      testlog::run(6, QTime(23, 59, 58)), QLocale(QLocale::German))));
}

} // namespace

// The events add the full date and time and say per value whether it was
// current; by the option a stale value's cell stays empty. Without them the
// export is as it was.
TEST(Export, TheEventsGiveTheDateAndWhichValuesWereCurrent) {
  const logview::ReadResult r = nightLog();
  ASSERT_TRUE(r.error.isEmpty());
  const logview::LogEvents events = logview::logEventsFrom(NightEvents);
  ASSERT_TRUE(events.problem.isEmpty()) << events.problem.toStdString();
  const QByteArray header =
      "Zeit,Sekunden,Masse [g],MSC1211_Wert0,P_System [bar],CORI_Flow,"
      "Drehzahl_Ist [1/min],Zeitpunkt,Masse aktuell,MSC1211_Wert0 aktuell,"
      "P_System aktuell,CORI_Flow aktuell,Drehzahl_Ist aktuell\r\n";
  EXPECT_EQ(logview::csvText(r.data, {}, &events),
            header + "23:59:58,0,,0,1.5,-0.5,800,"
                     "2027-01-03T23:59:58.000+01:00,1,1,1,1,1\r\n"
                     "23:59:58,0,,0.0125,1.501,3.333,801,"
                     "2027-01-03T23:59:58.000+01:00,1,1,1,1,0\r\n"
                     "23:59:59,1,1500.125,0.025,1.502,-0.5,802,"
                     "2027-01-03T23:59:59.000+01:00,1,1,1,1,0\r\n"
                     "23:59:59,1,1500.0625,0.0375,1.503,3.333,800,"
                     "2027-01-03T23:59:59.000+01:00,1,1,1,1,1\r\n"
                     "00:00:00,2,1500,0.05,1.504,-0.5,801,"
                     "2027-01-04T00:00:00.000+01:00,1,1,1,1,1\r\n"
                     "00:00:00,2,1499.9375,0.0625,1.505,3.333,802,"
                     "2027-01-04T00:00:00.000+01:00,0,1,1,1,1\r\n");
  const QList<QByteArray> empty =
      logview::csvText(r.data, {}, &events, true).split('\n');
  ASSERT_EQ(empty.size(), 8);
  EXPECT_EQ(empty[2], QByteArray("23:59:58,0,,0.0125,1.501,3.333,,"
                                 "2027-01-03T23:59:58.000+01:00,1,1,1,1,0\r"));
  EXPECT_EQ(empty[6], QByteArray("00:00:00,2,,0.0625,1.505,3.333,802,"
                                 "2027-01-04T00:00:00.000+01:00,0,1,1,1,1\r"));
  const logview::LogEvents none;
  EXPECT_EQ(logview::csvText(r.data, {}, &none, true),
            logview::csvText(r.data));
  EXPECT_TRUE(logview::datesNote(r.data, none)
                  .startsWith(QStringLiteral("Datum unbekannt")));
}

// An outage is shaded over the plot's height where its lines are, and
// nowhere else.
TEST(PlotPicture, OutagesAreShadedWhereTheirLinesAre) {
  const logview::ReadResult r = nightLog();
  logview::PlotView view;
  view.setData(&r.data, QStringLiteral("Lauf"));
  view.shown = {false, false, false, false, false};
  view.shaded =
      logview::shadedSpans(r.data, logview::logEventsFrom(NightEvents));
  ASSERT_EQ(view.shaded.size(), 2u);
  EXPECT_EQ(view.shaded[0].source, QStringLiteral("Pumpe"));
  EXPECT_EQ(view.shaded[0].t0, r.data.time[1]);
  EXPECT_EQ(view.shaded[0].t1, r.data.time[3]);
  QImage image(800, 400, QImage::Format_RGB32);
  {
    QPainter p(&image);
    view.render(p, image.rect());
  }
  const QRect area = view.plotArea(image.rect());
  const auto shadedAt = [&](double t) {
    const int x = int(std::lround(view.xAt(image.rect(), t)));
    int shaded = 0;
    for (int y = area.top() + 30; y < area.bottom() - 5; y += 7) {
      const QColor c = image.pixelColor(x, y);
      shaded += c.red() > 240 && c.blue() < 215 && c.green() < 240;
    }
    return shaded;
  };
  // The pump from 23:59:58 (line 2) to 23:59:59 (line 4): half way in.
  EXPECT_GT(shadedAt((r.data.time[1] + r.data.time[3]) / 2), 20);
  // Between the two: nothing.
  EXPECT_EQ(shadedAt((r.data.time[3] + r.data.time[4]) / 2), 0);
}
