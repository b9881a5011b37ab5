// An alarm limit on the real serial layer against labsim, in real time:
// the trainer warms the feed past its limit, the station shows the alarm
// within its delay and lets it go by its hysteresis.
#include "stationonlabsim.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <cmath>

namespace {

TEST(StationAlarm, FeedWarmedPastItsLimitAlarmsWithinTheDelayAndGoes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QLocale::setDefault(QLocale::system());
  std::unique_ptr<e2e::Labsim> sim;
  std::unique_ptr<Kalvora> station;
  QStringList messages;
  ASSERT_NO_FATAL_FAILURE(e2e::startStationOnLabsim(
      dir.path(), 5, {QStringLiteral("--console")}, sim, station, messages));
  int sounds = 0;
  station->playAlarmSound = [&sounds] { ++sounds; };
  ASSERT_TRUE(e2e::pumpEvents(5000, [&] {
    return station->Temperatur[2].has_value();
  })) << "no feed temperature";
  const double feed = *station->Temperatur[2];

  alarms::Limits l;
  l.high = std::round(feed) + 3;
  l.hysteresis = 1;
  l.delaySeconds = 1;
  station->setAlarmLimits({{QStringLiteral("T1_Edukt"), l}});
  e2e::pumpEvents(1500);
  ASSERT_TRUE(station->alarmList.entries().isEmpty()) << feed;

  ASSERT_TRUE(sim->say(QStringLiteral("temp 1 6")));
  QElapsedTimer since;
  since.start();
  // A scan of the channels, then the delay, then a poll: about 2 s, more
  // on a busy machine.
  ASSERT_TRUE(e2e::pumpEvents(3000, [&] {
    return !station->alarmList.entries().isEmpty();
  })) << station->lbl_Temperatur[2]->text().toStdString();
  EXPECT_GE(since.elapsed(), 1000) << "sooner than its delay";
  const alarms::Entry &e = station->alarmList.entries()[0];
  EXPECT_EQ(e.name, QStringLiteral("T1_Edukt"));
  EXPECT_EQ(e.state(), alarms::State::Unacknowledged);
  EXPECT_EQ(sounds, 1);
  EXPECT_TRUE(station->statusLine->partText(statusline::Slot::Alarm)
                  .startsWith(QStringLiteral("ALARM T1_Edukt ")));
  EXPECT_TRUE(e2e::pumpEvents(1200, [&] {
    return station->lbl_Temperatur[2]->styleSheet().contains(
        QStringLiteral("#d00000"));
  }));

  station->mnuQuittieren->trigger();
  EXPECT_EQ(e.state(), alarms::State::Acknowledged);
  ASSERT_TRUE(sim->say(QStringLiteral("temp 1 0")));
  EXPECT_TRUE(e2e::pumpEvents(
      6000, [&] { return e.state() == alarms::State::Normal; }));
  EXPECT_TRUE(station->statusLine->partText(statusline::Slot::Alarm).isEmpty());
  EXPECT_TRUE(station->lbl_Temperatur[2]->styleSheet().isEmpty());
  EXPECT_TRUE(messages.isEmpty())
      << messages.join(QLatin1Char('\n')).toStdString();
  station.reset();
  EXPECT_EQ(sim->stop(), 0);
}

} // namespace
