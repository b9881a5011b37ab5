// The status line's composition: which parts stay whole, which path is
// shortened and how, and what the tooltip keeps, at widths measured in the
// font it is drawn in.
#include "kalvostation/statusline.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QStatusBar>
#include <functional>
#include <gtest/gtest.h>

using statusline::compose;
using statusline::Part;
using statusline::Separator;

namespace {

Part warning(const QString &text, const QString &details = QString()) {
  Part p;
  p.before = text;
  p.details = details;
  p.warning = true;
  return p;
}

Part plain(const QString &text) {
  Part p;
  p.before = text;
  return p;
}

const Part Ports = warning(
    QStringLiteral("COM8 (Druckplatine), COM7 (Waage), COM4 "
                   "(Durchflussmesser) nicht verfügbar"),
    QStringLiteral("COM8 (Druckplatine) nicht verfügbar: /dev/ttyS7 \u2013 "
                   "Gerät nicht vorhanden."));
const Part Disk = warning(QStringLiteral(
    "Messprotokoll \"P.csv\": Schreiben fehlgeschlagen, 3 Zeilen warten"));
const Part Record = [] {
  Part p;
  p.before = QStringLiteral("Messprotokoll ");
  p.path = QStringLiteral("/home/lab/Messungen/2026/Reihe_B/"
                          "Probe_mit_langem_Namen_und_noch_mehr_davon.csv");
  p.after = QStringLiteral(": 1234 Zeilen");
  return p;
}();
const Part Ramp = plain(QStringLiteral("Rampe: Stufe 0 von 40"));
const Part Mqtt = plain(QStringLiteral("MQTT: verbunden mit broker:1883"));

bool elided(const QString &text) {
  return text.contains(QChar(0x2026)) || text.contains(QStringLiteral("..."));
}

struct Case {
  const char *name;
  QList<Part> parts;
  // The line's width, from the metrics.
  std::function<int(const QFontMetrics &)> width;
  // The line as it must read; a check where a shortened path is in it.
  std::function<void(const QString &, const QFontMetrics &)> check;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

int advance(const QFontMetrics &m, const QString &s) {
  return m.horizontalAdvance(s);
}

const QString PortsAndRecordFixed =
    Ports.fullText() + Separator + Record.before + Record.after;

const Case Cases[] = {
    {"everything fits: warnings first, then the slots' order",
     {Record, Ramp, Ports, Mqtt},
     [](const QFontMetrics &) { return 5000; },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_EQ(text, Ports.fullText() + Separator + Record.fullText() +
                           Separator + Ramp.fullText() + Separator +
                           Mqtt.fullText());
     }},
    {"the path gives way in its middle, everything else stays",
     {Ports, Record, Ramp},
     [](const QFontMetrics &m) {
       return advance(m, PortsAndRecordFixed + Separator + Ramp.fullText()) +
              advance(m, Record.path) / 2;
     },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_TRUE(text.startsWith(Ports.fullText() + Separator +
                                   QStringLiteral("Messprotokoll /home/")));
       EXPECT_TRUE(text.endsWith(QStringLiteral("davon.csv: 1234 Zeilen") +
                                 Separator + Ramp.fullText()));
       EXPECT_TRUE(elided(text));
     }},
    {"too little room for the path: the ramp goes, the path shrinks",
     {Ports, Record, Ramp},
     [](const QFontMetrics &m) {
       return advance(m, PortsAndRecordFixed) + 14 * m.averageCharWidth();
     },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_TRUE(text.startsWith(Ports.fullText() + Separator +
                                   QStringLiteral("Messprotokoll /")));
       EXPECT_TRUE(text.endsWith(QStringLiteral(": 1234 Zeilen")));
       EXPECT_FALSE(text.contains(QStringLiteral("Rampe")));
       EXPECT_TRUE(elided(text));
     }},
    {"room for the record's words only: its path is a bare ellipsis",
     {Ports, Record, Ramp},
     [](const QFontMetrics &m) {
       return advance(m, PortsAndRecordFixed + QChar(0x2026)) + 4;
     },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_TRUE(text.startsWith(Ports.fullText() + Separator +
                                   QStringLiteral("Messprotokoll ")));
       EXPECT_TRUE(text.endsWith(QStringLiteral(": 1234 Zeilen")));
       EXPECT_TRUE(elided(text));
     }},
    {"two warnings and nothing else fits: both whole",
     {Record, Ramp, Ports, Disk},
     [](const QFontMetrics &m) {
       return advance(m, Ports.fullText() + Separator + Disk.fullText()) + 20;
     },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_EQ(text, Ports.fullText() + Separator + Disk.fullText());
     }},
    {"a warning wider than the line is counted, never cut",
     {Ramp, Ports},
     [](const QFontMetrics &m) { return advance(m, Ports.fullText()) / 2; },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_EQ(text,
                 QStringLiteral("1 Warnung") + Separator + Ramp.fullText());
     }},
    {"no warning, a narrow line: the first part, shortened",
     {Record, Ramp},
     [](const QFontMetrics &m) { return advance(m, Record.before) + 30; },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_TRUE(text.startsWith(QStringLiteral("Messprotokoll")));
       EXPECT_FALSE(text.contains(QStringLiteral("Rampe")));
     }},
    {"empty parts leave no separator",
     {Part(), plain(QString()), Ramp, Part()},
     [](const QFontMetrics &) { return 5000; },
     [](const QString &text, const QFontMetrics &) {
       EXPECT_EQ(text, Ramp.fullText());
     }},
};

class StatusLineCompose : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(StatusLineCompose, KeepsWhatMattersAndTellsAllInTheTooltip) {
  const Case &c = GetParam();
  const QFontMetrics m(QApplication::font());
  const int width = c.width(m);
  const statusline::Composed out = compose(c.parts, width, m);
  c.check(out.text, m);
  EXPECT_LE(m.horizontalAdvance(out.text), width) << out.text.toStdString();
  // The tooltip holds every part whole, and the details of each.
  for (const Part &p : c.parts) {
    EXPECT_TRUE(out.toolTip.contains(p.fullText()))
        << p.fullText().toStdString();
    EXPECT_TRUE(out.toolTip.contains(p.details)) << p.details.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusLineCompose, ::testing::ValuesIn(Cases));

TEST(StatusLineCompose, EveryWidthKeepsTheWarningsWholeOrStartsWithThem) {
  // From wide to very narrow: the warning is whole at the front as long as
  // it fits at all, and the line never grows wider than its room.
  const QFontMetrics m(QApplication::font());
  const QList<Part> parts = {Ports, Record, Ramp, Mqtt};
  const int full = m.horizontalAdvance(compose(parts, 100000, m).text);
  const int ports = m.horizontalAdvance(Ports.fullText());
  for (int width = full + 10; width > 20; width -= 7) {
    const QString text = compose(parts, width, m).text;
    ASSERT_LE(m.horizontalAdvance(text), width) << width;
    if (width >= ports) {
      ASSERT_TRUE(text.startsWith(Ports.fullText())) << width;
      // What follows the warning is a part that begins whole, or nothing.
      const QString rest = text.mid(Ports.fullText().size());
      ASSERT_TRUE(rest.isEmpty() ||
                  rest.startsWith(Separator + QStringLiteral("Messprotokoll ")))
          << width << " " << text.toStdString();
    }
  }
}

TEST(StatusLineWidget, FollowsTheStatusBarsMessageAndItsOwnWidth) {
  statusline::StatusLine line;
  line.resize(5000, 20);
  line.show();
  line.setPart(statusline::Slot::Record, Record);
  line.setPart(statusline::Slot::Ports, Ports);
  EXPECT_EQ(line.text(), Ports.fullText() + Separator + Record.fullText());
  EXPECT_TRUE(line.toolTip().contains(Ports.details));

  const int narrow =
      line.fontMetrics().horizontalAdvance(PortsAndRecordFixed + Separator) +
      12 * line.fontMetrics().averageCharWidth();
  line.resize(narrow, 20);
  EXPECT_TRUE(line.text().startsWith(Ports.fullText()));
  EXPECT_TRUE(line.text().endsWith(Record.after));
  EXPECT_TRUE(elided(line.text()));
  EXPECT_LE(line.fontMetrics().horizontalAdvance(line.text()),
            line.contentsRect().width());

  line.clearPart(statusline::Slot::Ports);
  EXPECT_EQ(line.text(), Record.fullText()); // room enough again
  EXPECT_FALSE(line.toolTip().contains(Ports.details));

  // A message of the status bar is a warning at the front while it lasts.
  QStatusBar bar;
  line.follow(&bar);
  bar.showMessage(Disk.fullText());
  EXPECT_TRUE(line.text().startsWith(Disk.fullText()));
  bar.clearMessage();
  EXPECT_EQ(line.text(), Record.fullText());
}

// Five warnings that do not fit beside the running record: they are
// counted, the record stays (in its brief form when the whole one does not
// fit), an alarm stays itself, and a click lists every one of them.
TEST(StatusLineWidget, CountsWarningsThatDoNotFitAndKeepsRecordAndAlarm) {
  Part record = Record;
  record.kept = true;
  record.brief = QStringLiteral("Probe_7.csv");
  record.briefAfter = Record.after;
  Part alarm = warning(QStringLiteral("ALARM T2_Reaktor 15,3 °C > 15,0"));
  alarm.kept = true;
  alarm.brief = QStringLiteral("1 Alarm");
  const Part silent = warning(QStringLiteral(
      "Waage, Temperaturscanner, Durchflussmesser, Pumpe antworten nicht"));
  const Part rampWarning = warning(QStringLiteral(
      "Rampe: Pumpe nicht verbunden, Stufe 3 von 40, Soll 90 1/min nicht "
      "gesendet"));
  const Part mqtt = warning(QStringLiteral("MQTT: keine Verbindung zu broker"));

  statusline::StatusLine line;
  line.show();
  line.setPart(statusline::Slot::Record, record);
  line.setPart(statusline::Slot::Message, Disk);
  line.setPart(statusline::Slot::Warning, rampWarning);
  line.setPart(statusline::Slot::Ports, Ports);
  line.setPart(statusline::Slot::Silent, silent);
  line.setPart(statusline::Slot::Mqtt, mqtt);
  line.setPart(statusline::Slot::Ramp, Ramp);
  const QFontMetrics m = line.fontMetrics();
  line.resize(961, 20);
  const QString count = QStringLiteral("5 Warnungen") + Separator;
  EXPECT_TRUE(line.text().startsWith(count)) << line.text().toStdString();
  EXPECT_TRUE(line.text().contains(QStringLiteral("Zeilen")));
  EXPECT_EQ(line.cursor().shape(), Qt::PointingHandCursor);
  for (const Part &p : {Disk, rampWarning, Ports, silent, mqtt, Record, Ramp})
    EXPECT_TRUE(line.toolTip().contains(p.fullText()))
        << p.before.toStdString();

  // Narrower: the record in its brief form, whole.
  line.resize(
      m.horizontalAdvance(count + record.brief + record.briefAfter) + 20, 20);
  EXPECT_EQ(line.text(), count + record.brief + record.briefAfter);

  // An alarm is never counted in with the other warnings.
  line.setPart(statusline::Slot::Alarm, alarm);
  line.resize(961, 20);
  EXPECT_TRUE(line.text().startsWith(alarm.fullText() + Separator + count))
      << line.text().toStdString();
  EXPECT_TRUE(line.text().contains(QStringLiteral("Zeilen")));

  // A click lists them all, the alarm first.
  QMenu *list = line.showList();
  ASSERT_TRUE(list);
  QStringList listed;
  for (QAction *a : list->actions())
    listed << a->text();
  EXPECT_EQ(listed.value(0), alarm.fullText());
  for (const Part &p : {Disk, rampWarning, Ports, silent, mqtt, Record, Ramp})
    EXPECT_TRUE(listed.contains(p.fullText())) << p.before.toStdString();
  list->close();

  // Room enough: every warning whole again, nothing counted.
  line.resize(100000, 20);
  EXPECT_FALSE(line.text().contains(QStringLiteral("Warnungen")));
  EXPECT_TRUE(line.text().contains(Ports.fullText()));
}
