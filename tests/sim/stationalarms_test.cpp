// Alarm limits on the bench: the station with labsim's instruments in one
// process and a simulated clock, a temperature pushed over its limit by
// the trainer's console; and the record the status line never loses.

#include "simstation.h"

#include "common/recordevents.h"
#include "kalvostation/alarms/alarmwidgets.h"
#include "kalvostation/links/hnp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cmath>

namespace {

using alarms::State;

const QString AlarmLook = QStringLiteral("#d00000");

struct AlarmBench : ::testing::Test {
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    sim = std::make_unique<SimStation>(
        21, QDateTime(QDate(2027, 1, 3), QTime(9, 0)));
    sim->station->playAlarmSound = [this] { ++sounds; };
    sim->bench.runUntil(5000);
  }
  void TearDown() override {
    sim.reset();
    QLocale::setDefault(QLocale::c());
  }
  Kalvora &station() { return *sim->station; }
  QLabel *reactor() { return station().lbl_Temperatur[3]; } // T2_Reaktor
  QString alarmPart() {
    return station().statusLine->partText(statusline::Slot::Alarm);
  }
  // Whether the caption showed the alarm colour, and showed it off, at
  // each chart tick over `ms`.
  std::pair<bool, bool> watchCaption(qint64 ms) {
    bool on = false, off = false;
    for (qint64 t = 0; t < ms; t += 100) {
      sim->bench.runFor(100);
      (reactor()->styleSheet().contains(AlarmLook) ? on : off) = true;
    }
    return {on, off};
  }
  std::unique_ptr<SimStation> sim;
  int sounds = 0;
};

} // namespace

TEST_F(AlarmBench,
       LimitCrossedShowsEverywhereWithinItsDelayAndGoesByItsHysteresis) {
  // No limits: nothing of alarms anywhere.
  EXPECT_TRUE(alarmPart().isEmpty());
  EXPECT_FALSE(station().TimerAlarm.isActive());
  const QString plainLook = reactor()->styleSheet();

  const double base = *station().Temperatur[3];
  alarms::Limits l;
  l.high = std::round(base) + 5;
  l.hysteresis = 2;
  l.delaySeconds = 2;
  station().setAlarmLimits({{QStringLiteral("T2_Reaktor"), l}});
  sim->bench.runFor(3000);
  EXPECT_TRUE(station().alarmList.entries().isEmpty()) << base;

  ASSERT_TRUE(sim->bench.command("temp 2 8").ok);
  sim->bench.runFor(1500); // within the delay
  EXPECT_TRUE(station().alarmList.entries().isEmpty());
  EXPECT_EQ(sounds, 0);
  sim->bench.runFor(1500);
  ASSERT_EQ(station().alarmList.entries().size(), 1);
  const alarms::Entry &e = station().alarmList.entries()[0];
  EXPECT_EQ(e.state(), State::Unacknowledged);
  const QString crossed =
      QStringLiteral("> ") + QLocale().toString(*l.high, 'f', 1);
  EXPECT_EQ(e.limit, crossed);
  EXPECT_TRUE(alarmPart().startsWith(QStringLiteral("ALARM T2_Reaktor ")));
  EXPECT_TRUE(alarmPart().endsWith(QStringLiteral(" °C ") + crossed))
      << alarmPart().toStdString();
  station().resize(1600, 900);
  station().show();
  QApplication::processEvents();
  EXPECT_TRUE(station().statusLine->text().startsWith(alarmPart()))
      << station().statusLine->text().toStdString();
  EXPECT_EQ(sounds, 1);
  // Unacknowledged, the caption blinks; the tone comes again.
  const auto [on, off] = watchCaption(2000);
  EXPECT_TRUE(on && off);
  sim->bench.runFor(station().AlarmSoundRepeatMs);
  EXPECT_EQ(sounds, 2);

  // The list window has it.
  station().mnuAlarmliste->trigger();
  ASSERT_TRUE(station().AlarmWindow_);
  QTableWidget *table = station().AlarmWindow_->table;
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("T2_Reaktor"));
  EXPECT_EQ(table->item(0, 1)->text(), crossed);
  EXPECT_EQ(table->item(0, 3)->text(), alarms::AlarmWindow::timeText(e.came));
  EXPECT_TRUE(table->item(0, 3)->text().startsWith(
      QStringLiteral("03.01.2027 09:00:")));
  EXPECT_TRUE(table->item(0, 4)->text().isEmpty());

  // One key acknowledges: the caption stays red, steady; no more tones.
  EXPECT_EQ(station().mnuQuittieren->shortcut(), QKeySequence(Qt::Key_F9));
  station().mnuQuittieren->trigger();
  EXPECT_EQ(e.state(), State::Acknowledged);
  EXPECT_FALSE(table->item(0, 4)->text().isEmpty());
  const auto [steadyOn, steadyOff] = watchCaption(2000);
  EXPECT_TRUE(steadyOn && !steadyOff);
  sim->bench.runFor(station().AlarmSoundRepeatMs);
  EXPECT_EQ(sounds, 2);

  // Back below the limit, but not by the hysteresis: still there.
  ASSERT_TRUE(sim->bench.command("temp 2 4").ok);
  sim->bench.runFor(3000);
  EXPECT_EQ(e.state(), State::Acknowledged)
      << station().lbl_Temperatur[3]->text().toStdString();
  // By the hysteresis: gone, and being acknowledged, out of the active
  // list; the history keeps it with all three times.
  ASSERT_TRUE(sim->bench.command("temp 2 0").ok);
  sim->bench.runFor(1000);
  EXPECT_EQ(e.state(), State::Normal);
  EXPECT_TRUE(alarmPart().isEmpty());
  EXPECT_EQ(reactor()->styleSheet(), plainLook);
  EXPECT_EQ(table->rowCount(), 0);
  station().AlarmWindow_->history->setChecked(true);
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_FALSE(table->item(0, 5)->text().isEmpty());

  // With the tone switched off an alarm is shown but never sounded.
  station().mnuAlarmton->setChecked(false);
  ASSERT_TRUE(sim->bench.command("temp 2 8").ok);
  sim->bench.runFor(3000 + station().AlarmSoundRepeatMs);
  EXPECT_EQ(station().alarmList.entries().size(), 2);
  EXPECT_FALSE(alarmPart().isEmpty());
  EXPECT_EQ(sounds, 2);
  // Gone unacknowledged: it stays in the active list, until acknowledged,
  // and sounds no more even with the tone on.
  station().mnuAlarmton->setChecked(true);
  ASSERT_TRUE(sim->bench.command("temp 2 0").ok);
  sim->bench.runFor(1000 + station().AlarmSoundRepeatMs);
  EXPECT_EQ(sounds, 2);
  EXPECT_EQ(station().alarmList.entries()[1].state(),
            State::ReturnedUnacknowledged);
  EXPECT_TRUE(alarmPart().contains(QStringLiteral("gegangen")));
  station().AlarmWindow_->acknowledgeAll->click();
  EXPECT_TRUE(alarmPart().isEmpty());
  EXPECT_FALSE(station().TimerAlarm.isActive());
}

// Five warnings at once beside a running record in a window 961 px wide:
// the warnings are counted, the record stays in the line and the title.
TEST_F(AlarmBench, FiveWarningsNeverPushTheRecordOut) {
  QTemporaryDir dir;
  sim->startRecord(dir.path(), QStringLiteral("Probe_7"));
  EXPECT_EQ(station().windowTitle(),
            QStringLiteral("Isobuten/2-Buten Alkylierung \u2013 Probe_7"));
  station().resize(961, 700);
  station().show();
  station().Command2->click(); // the ramp
  ASSERT_TRUE(sim->bench.command("pull 3").ok);
  ASSERT_TRUE(sim->bench.command("silence 4,7,8").ok);
  sim->bench.runFor(31000); // a ramp step goes into the pump's closed port
  station().statusBar()->showMessage(
      QStringLiteral("Datenträger voll: Messprotokoll wartet"));
  statusline::Part mqtt;
  mqtt.before = QStringLiteral("MQTT: keine Verbindung zu broker.lab:1883");
  mqtt.warning = true;
  station().statusLine->setPart(statusline::Slot::Mqtt, mqtt);
  QApplication::processEvents();

  const QString text = station().statusLine->text();
  for (statusline::Slot s : {statusline::Slot::Message, statusline::Slot::Ports,
                             statusline::Slot::Silent, statusline::Slot::Ramp,
                             statusline::Slot::Mqtt}) {
    EXPECT_TRUE(station().statusLine->part(s).warning) << int(s);
    EXPECT_TRUE(station().statusLine->toolTip().contains(
        station().statusLine->partText(s)));
  }
  EXPECT_TRUE(text.startsWith(QStringLiteral("5 Warnungen")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Probe_7.csv")) &&
              text.endsWith(QStringLiteral(" Zeilen")))
      << text.toStdString();
  EXPECT_LE(station().statusLine->fontMetrics().horizontalAdvance(text),
            station().statusLine->contentsRect().width());
  EXPECT_EQ(station().statusLine->listed().size() >= 6, true);

  // Closed: the line says where the file went; the title is the plain one.
  station().mnuClose->trigger();
  EXPECT_EQ(station().windowTitle(),
            QStringLiteral("Isobuten/2-Buten Alkylierung"));
  EXPECT_TRUE(
      station()
          .statusLine->partText(statusline::Slot::Record)
          .startsWith(
              QStringLiteral("Messprotokoll geschlossen: ") +
              QDir(dir.path()).filePath(QStringLiteral("Probe_7.csv"))));
}

// "Ende" while the pump runs: it runs on, nothing is sent to it, and the
// program log and the station's last word say at what speed; a pump that
// no longer answers is named as such.
namespace {
QStringList programLog;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &m) {
  programLog << m;
}
} // namespace

TEST_F(AlarmBench, EndingWithThePumpRunningSaysItsSpeed) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "pump silent" : "pump answers");
    SetUp();
    station().CommHNP->setOutput(links::hnp::speedCommand(QString(), 90));
    sim->bench.runFor(3000);
    ASSERT_NEAR(station().DrehzahlIst, 90, 2);
    const QString speed = QString::number(station().DrehzahlIst);
    if (silent) {
      ASSERT_TRUE(sim->bench.command("silence 3").ok);
      sim->bench.runFor(4000);
      ASSERT_TRUE(station().isStale(Kalvora::Link::HNP));
    }
    QStringList sent;
    sim->bench.onSent = [&](int port, const QByteArray &bytes) {
      if (port == 3)
        sent << QString::fromLatin1(bytes);
    };
    programLog.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepMessage);
    station().mnuEnd->trigger();
    qInstallMessageHandler(before);
    EXPECT_TRUE(station().hasEnded());
    const QString note =
        silent ? QStringLiteral("Pumpe antwortet nicht, lief zuletzt mit %1 "
                                "1/min")
                     .arg(speed)
               : QStringLiteral("Pumpe läuft weiter mit %1 1/min").arg(speed);
    EXPECT_EQ(station().EndNote, note);
    EXPECT_TRUE(programLog.contains(QStringLiteral("Ende: ") + note))
        << programLog.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sent.isEmpty()) << sent.join(QLatin1Char(' ')).toStdString();
    TearDown();
  }
}

// The record's events file has each alarm as it came, was acknowledged and
// went, with the times the alarm list has.
TEST_F(AlarmBench, TheRecordsEventsHoldItsAlarms) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  sim->startRecord(dir.path(), QStringLiteral("alarm"));
  alarms::Limits l;
  l.high = std::round(*station().Temperatur[3]) + 5;
  l.hysteresis = 2;
  station().setAlarmLimits({{QStringLiteral("T2_Reaktor"), l}});
  ASSERT_TRUE(sim->bench.command("temp 2 8").ok);
  sim->bench.runFor(3000);
  station().mnuQuittieren->trigger();
  sim->bench.runFor(1000);
  ASSERT_TRUE(sim->bench.command("temp 2 0").ok);
  sim->bench.runFor(3000);
  ASSERT_EQ(station().alarmList.entries().size(), 1);
  const alarms::Entry e = station().alarmList.entries()[0];
  ASSERT_TRUE(e.acknowledged && e.went);
  station().mnuClose->trigger();

  QFile f(QDir(dir.path()).filePath(QStringLiteral("alarm.events.csv")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const lab::events::ReadEvents read = lab::events::readEvents(f.readAll());
  EXPECT_EQ(read.badLine, 0) << read.problem.toStdString();
  QList<std::pair<QString, QDateTime>> seen;
  for (const lab::events::Event &ev : read.events)
    if (ev.kind.startsWith(QStringLiteral("Alarm"))) {
      EXPECT_EQ(ev.source, QStringLiteral("T2_Reaktor"));
      EXPECT_TRUE(ev.detail.startsWith(QStringLiteral("ALARM T2_Reaktor")))
          << ev.detail.toStdString();
      seen.append({ev.kind, ev.at});
    }
  const QList<std::pair<QString, QDateTime>> expected{
      {lab::events::AlarmCame, e.came},
      {lab::events::AlarmAcknowledged, *e.acknowledged},
      {lab::events::AlarmWent, *e.went}};
  EXPECT_EQ(seen, expected);
}
