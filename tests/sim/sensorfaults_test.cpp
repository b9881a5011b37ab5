// Sensor faults and silent scanner channels on the simulated clock: what
// the window marks, says in the status line and hands to whoever lists
// alarms, as labsim's trainer commands bring them about.

#include "simstation.h"

#include "kalvostation/alarms/rule.h"
#include "kalvostation/charts/chartstate.h"

#include <QLabel>
#include <QLocale>
#include <vector>

namespace {

struct Told {
  int channel;
  QString value;
  links::SensorFault kind;
  bool came;
};

QColor background(const QLabel *l) {
  return l->palette().color(QPalette::Window);
}
bool greyed(const QLabel *l) {
  return l->palette().color(QPalette::Active, QPalette::WindowText) ==
             l->palette().color(QPalette::Disabled, QPalette::WindowText) &&
         !l->autoFillBackground();
}
bool plain(const QLabel *l) {
  return l->palette() == QPalette() && !l->autoFillBackground() &&
         l->toolTip().isEmpty();
}

class SensorFaults : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QObject::connect(sim.station.get(), &Kalvora::sensorFaultChanged,
                     sim.station.get(),
                     [this](Kalvora::Link, int channel, const QString &value,
                            const links::Fault &f, bool came) {
                       told.push_back({channel, value, f.kind, came});
                     });
  }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
  QString part(statusline::Slot s) const {
    return sim.station->statusLine->partText(s);
  }

  SimStation sim{7, QDateTime(QDate(2026, 6, 10), QTime(9, 0))};
  std::vector<Told> told;
};

// Scanner channel 3 ("Produkt", lbl_Temperatur(4)) with an open
// thermocouple answers ">+9999": the caption keeps "9999" but is marked
// faulty, the status line names it, the chart leaves a gap; "ok" ends it.
// The same for the balance's overload line.
TEST_F(SensorFaults, BrokenThermocoupleAndOverloadAreToldNotShownAsValues) {
  Kalvora &w = *sim.station;
  w.mnuProzesswerte->trigger();
  ASSERT_EQ(sim.bench.loadScript("3 tc 3 broken\n"
                                 "3 overload\n"
                                 "8 tc 3 ok\n"
                                 "8 normal\n"),
            "");
  sim.bench.runUntil(2900);
  for (int ch = 1; ch <= 8; ++ch)
    EXPECT_TRUE(plain(w.lbl_Temperatur[ch])) << ch;
  EXPECT_TRUE(plain(w.WaageWert));
  EXPECT_EQ(part(statusline::Slot::Faults), "");
  EXPECT_TRUE(w.Charts->values2[3].has_value());

  sim.bench.runUntil(5000);
  QLabel *produkt = w.lbl_Temperatur[4];
  EXPECT_EQ(produkt->text(), "9999") << "the text stays as it was";
  EXPECT_TRUE(produkt->autoFillBackground());
  EXPECT_NE(background(produkt), background(w.lbl_Temperatur[3]));
  EXPECT_TRUE(produkt->toolTip().startsWith("Fühlerbruch"))
      << produkt->toolTip().toStdString();
  EXPECT_TRUE(produkt->toolTip().contains("+9999"));
  EXPECT_TRUE(w.WaageWert->toolTip().startsWith("Überlast"));
  EXPECT_EQ(background(w.WaageWert), background(produkt));
  EXPECT_EQ(part(statusline::Slot::Faults),
            "Temperatur Produkt: Fühlerbruch, Waage: Überlast");
  EXPECT_TRUE(w.statusLine->part(statusline::Slot::Faults).warning);
  EXPECT_TRUE(w.temperatureFault(4));
  EXPECT_FALSE(w.temperatureFault(3));
  // No value for the trace: a gap, not a line pegged at the top.
  EXPECT_FALSE(w.Charts->values2[3].has_value());
  EXPECT_TRUE(w.Charts->values2[2].has_value());
  // And an entry each in the alarm list, by the names the limits use.
  QStringList entries;
  for (const alarms::Entry &e : w.alarmList.entries())
    entries << e.text();
  EXPECT_EQ(entries,
            (QStringList{QStringLiteral("STÖRUNG Masse Überlast"),
                         QStringLiteral("STÖRUNG T3_Produkt Fühlerbruch")}));

  sim.bench.runUntil(10000);
  EXPECT_TRUE(plain(produkt));
  EXPECT_TRUE(plain(w.WaageWert));
  EXPECT_EQ(part(statusline::Slot::Faults), "");
  EXPECT_TRUE(w.Charts->values2[3].has_value());
  for (const alarms::Entry &e : w.alarmList.entries())
    EXPECT_TRUE(e.went.has_value()) << e.text().toStdString();

  // Each came once and went once, with the value's name for a list.
  ASSERT_EQ(told.size(), 4u);
  int went = 0;
  for (const Told &t : told) {
    went += t.came ? 0 : 1;
    if (t.value == "Waage") {
      EXPECT_EQ(t.channel, 0);
      EXPECT_EQ(t.kind, links::SensorFault::Overload);
    } else {
      EXPECT_EQ(t.value, "Temperatur Produkt");
      EXPECT_EQ(t.channel, 4);
      EXPECT_EQ(t.kind, links::SensorFault::AboveRange);
    }
  }
  EXPECT_EQ(went, 2);
}

// One scanner channel that stops answering while the others answer greys
// after 3 s with its own tooltip and status-line part; the others stay as
// they are, and the channel is fresh again with its next answer.
TEST_F(SensorFaults, SilentChannelGreysAfterThreeSeconds) {
  Kalvora &w = *sim.station;
  ASSERT_EQ(sim.bench.loadScript("2 channel 5 silent\n"
                                 "12 channel 5 answer\n"),
            "");
  QLabel *kanal5 = w.lbl_Temperatur[6]; // "Kühlung-aus"
  // Its last answer came at most one scan (0.9 s) before the silence.
  sim.bench.runUntil(4000);
  EXPECT_FALSE(w.isChannelStale(6));
  EXPECT_TRUE(plain(kanal5));
  const bool greyedInTime =
      sim.bench.runUntil([&] { return w.isChannelStale(6); }, 1200);
  EXPECT_TRUE(greyedInTime) << "at " << sim.bench.nowMs();
  EXPECT_GE(sim.bench.nowMs(), 4100);
  sim.bench.runUntil(8000);
  EXPECT_TRUE(greyed(kanal5));
  EXPECT_TRUE(
      kanal5->toolTip().startsWith("Kanal 5 antwortet nicht seit 09:00:0"))
      << kanal5->toolTip().toStdString();
  EXPECT_TRUE(part(statusline::Slot::Silent)
                  .startsWith("Temperatur Kühlung-aus (Kanal 5): keine "
                              "Antwort seit "))
      << part(statusline::Slot::Silent).toStdString();
  for (int ch = 1; ch <= 8; ++ch)
    if (ch != 6) {
      EXPECT_TRUE(plain(w.lbl_Temperatur[ch])) << ch;
      EXPECT_FALSE(w.isChannelStale(ch)) << ch;
    }
  EXPECT_FALSE(w.isStale(Kalvora::Link::ADAM));

  // Marked as a silent instrument is: no entry in the alarm list.
  EXPECT_TRUE(w.alarmList.entries().isEmpty());
  sim.bench.runUntil(13500);
  EXPECT_FALSE(w.isChannelStale(6));
  EXPECT_TRUE(plain(kanal5));
  EXPECT_EQ(part(statusline::Slot::Silent), "");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].channel, 6);
  EXPECT_EQ(told[0].kind, links::SensorFault::NoAnswer);
  EXPECT_TRUE(told[0].came);
  EXPECT_FALSE(told[1].came);
}

// A scanner that is silent as a whole is told as the instrument, not as
// eight silent channels, and its channels do not flicker as it answers
// again.
TEST_F(SensorFaults, SilentScannerIsNotEightSilentChannels) {
  Kalvora &w = *sim.station;
  ASSERT_EQ(sim.bench.loadScript("2 silence 1\n"
                                 "10 unsilence 1\n"),
            "");
  sim.bench.runUntil(9000);
  EXPECT_TRUE(w.isStale(Kalvora::Link::ADAM));
  EXPECT_EQ(part(statusline::Slot::Silent).count("Kanal"), 0);
  sim.bench.runUntil(16000);
  EXPECT_FALSE(w.isStale(Kalvora::Link::ADAM));
  EXPECT_TRUE(told.empty());
  for (int ch = 1; ch <= 8; ++ch)
    EXPECT_TRUE(plain(w.lbl_Temperatur[ch])) << ch;
}

// What the station sent the pump, with the time it went.
struct PumpLine {
  std::vector<std::pair<qint64, QByteArray>> sent;
  void watch(SimStation &sim) {
    sim.bench.onSent = [this, &sim](int port, const QByteArray &bytes) {
      if (port == 3)
        sent.push_back({sim.bench.nowMs(), bytes});
    };
  }
  // The commands from `fromMs` on, in order.
  QList<QByteArray> since(qint64 fromMs) const {
    QList<QByteArray> out;
    for (const auto &[at, bytes] : sent)
      if (at >= fromMs)
        out << bytes;
    return out;
  }
};

// The pump's adapter is plugged in 10 s after the start: the link opens,
// the pump gets "SOR0" before anything else, and the station reads it.
// After a power cut of the controller, the first answer again brings
// "SOR0" before the next command.
TEST(PumpLink, LateAdapterAndPowerCycleGetTheSerialSourceAgain) {
  QLocale::setDefault(QLocale::c());
  SimStation sim(9, QDateTime(QDate(2026, 6, 10), QTime(9, 0)), {3});
  Kalvora &w = *sim.station;
  PumpLine pump;
  pump.watch(sim);
  ASSERT_EQ(sim.bench.loadScript("0 pull 3\n"
                                 "10 plug 3\n"
                                 "20 power 3 off\n"
                                 "25 power 3 on\n"),
            "");
  sim.bench.runUntil(9900);
  EXPECT_FALSE(w.CommHNP->portOpen());
  EXPECT_TRUE(pump.sent.empty());
  EXPECT_TRUE(w.statusLine->partText(statusline::Slot::Ports).contains("COM3"));

  sim.bench.runUntil(12000);
  ASSERT_TRUE(w.CommHNP->portOpen());
  const QList<QByteArray> first = pump.since(0);
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(first.front(), "SOR0\r");
  EXPECT_EQ(first.count("SOR0\r"), 1);
  EXPECT_LE(pump.sent.front().first, 10000 + 2000);
  EXPECT_FALSE(w.isStale(Kalvora::Link::HNP));
  EXPECT_TRUE(w.statusLine->partText(statusline::Slot::Ports).isEmpty());

  sim.bench.runUntil(24000);
  EXPECT_TRUE(w.isStale(Kalvora::Link::HNP)) << "the controller is off";
  EXPECT_EQ(pump.since(12000).count("SOR0\r"), 0);
  const qint64 off = sim.bench.nowMs();
  sim.bench.runUntil(30000);
  EXPECT_FALSE(w.isStale(Kalvora::Link::HNP));
  const QList<QByteArray> after = pump.since(off);
  EXPECT_EQ(after.count("SOR0\r"), 1);
  // Right after the answer that ended the silence: the next command the
  // controller hears comes after it.
  const auto sor = after.indexOf("SOR0\r");
  ASSERT_GE(sor, 0);
  w.Text1->setText("V500");
  w.Command1->click();
  EXPECT_EQ(pump.sent.back().second, "V500\r");
  EXPECT_TRUE(sim.messages.isEmpty());
}

} // namespace
