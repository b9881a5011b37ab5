// When an instrument's values count as stale: the silence since its last
// answer, or since the opening before the first one, against its limit.
#include "common/clock.h"
#include "kalvostation/links/freshness.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

// No zone is given, so this is local time; the tooltip texts below expect the same 09:30:00.
const QDateTime Start(QDate(2026, 3, 14), QTime(9, 30, 0));
qint64 ms(const QDateTime &t) { return t.toMSecsSinceEpoch(); }

struct Step {
  const char *what;
  // Counted from Start and not from the step before, so a smaller number than the last one sets
  // the clock back.
  qint64 atMs;  // by the clock, from Start
  bool open;    // the port at this step
  char event;   // 'o' opened, 'a' answered, ' ' nothing, before evaluating
  bool stale;   // expected after evaluating
  // True when the stale state differs from what the previous evaluate left; a new Freshness begins
  // as not stale.
  bool changed; // expected from evaluate
};

// One Freshness goes through all steps, so each expectation rests on the steps before it, and
// dropping or moving one can change those that follow.
void run(qint64 limit, const std::vector<Step> &steps) {
  lab::ManualClock clock(Start);
  links::Freshness f(limit);
  for (const Step &s : steps) {
    clock.set(Start.addMSecs(s.atMs));
    if (s.event == 'o')
      f.portOpened(clock.epochMs());
    else if (s.event == 'a')
      f.answered(clock.epochMs());
    const bool changed = f.evaluate(clock.epochMs(), s.open);
    EXPECT_EQ(f.isStale(), s.stale) << s.what;
    EXPECT_EQ(changed, s.changed) << s.what;
  }
}

} // namespace

// Exactly 3000 ms of silence is still fresh, 3001 is stale. After the answer at 3500 the limit
// falls on 6500, so 6600 is past it.
TEST(Freshness, PolledInstrumentTurnsStaleAfterThreeSecondsOfSilence) {
  run(links::PolledSilenceMs,
      {
          {"opened", 0, true, 'o', false, false},
          {"no answer yet, counted from the opening", 3000, true, ' ', false,
           false},
          {"still none", 3001, true, ' ', true, true},
          {"first answer", 3500, true, 'a', false, true},
          {"at the limit", 6500, true, ' ', false, false},
          {"past it", 6600, true, ' ', true, true},
          {"stays stale", 60000, true, ' ', true, false},
          {"answers again", 60100, true, 'a', false, true},
      });
}

TEST(Freshness, UnaskedInstrumentMayStaySilentForLess) {
  run(links::UnaskedSilenceMs, {
                                   {"opened", 0, true, 'o', false, false},
                                   {"answer", 500, true, 'a', false, false},
                                   {"2 s on", 2500, true, ' ', false, false},
                                   {"past 2 s", 2501, true, ' ', true, true},
                               });
}

// A closed port is stale at once, however recent the answer. At 20000 the answer of 10500 is 9500
// ms old, yet the limit counts from the reopening, so 23000 would still be fresh.
TEST(Freshness, ClosedPortIsStaleAndReopeningCountsAnew) {
  run(links::PolledSilenceMs,
      {
          {"never opened", 0, false, ' ', true, true},
          {"opened late", 10000, true, 'o', false, true},
          {"answer", 10500, true, 'a', false, false},
          {"cable pulled", 11000, false, ' ', true, true},
          // The answer before the pull is old, but the new line gets its
          // first interval.
          {"plugged back", 20000, true, 'o', false, true},
          {"silent since", 23001, true, ' ', true, true},
      });
}

// Measured from the opening at 3600000, the silence at 1000 would be negative and a dead
// instrument would look fresh for over an hour. Evaluating at the earlier time moves the start of
// counting to 1000, so 4001 is 3001 ms later and stale.
TEST(Freshness, ClockSetBackCountsFromTheNewTime) {
  run(links::PolledSilenceMs,
      {
          {"opened", 3600000, true, 'o', false, false},
          {"clock set back an hour", 1000, true, ' ', false, false},
          {"3 s after the new time", 4001, true, ' ', true, true},
      });
}

TEST(Freshness, SilenceSinceTheLastAnswerElseTheOpening) {
  links::Freshness f(links::PolledSilenceMs);
  EXPECT_FALSE(f.silentSince());
  EXPECT_EQ(f.silentMs(ms(Start)), 0);
  f.portOpened(ms(Start));
  EXPECT_EQ(f.silentSince(), ms(Start));
  EXPECT_FALSE(f.lastAnswer());
  f.answered(ms(Start.addSecs(5)));
  f.portOpened(ms(Start.addSecs(9))); // reopened: the answer is still the last
  EXPECT_EQ(f.lastAnswer(), ms(Start.addSecs(5)));
  // The silence reported runs from the last answer even across a reopening, unlike the stale
  // limit, which starts anew there: 17 s - 5 s = 12000 ms.
  EXPECT_EQ(f.silentSince(), ms(Start.addSecs(5)));
  EXPECT_EQ(f.silentMs(ms(Start.addSecs(17))), 12000);
}

// Seconds run to 119 and minutes to 119 before the next unit takes over. The rest is cut off, not
// rounded: 12999 ms gives 12 s.
TEST(Freshness, SilenceTextInWholeUnits) {
  const std::vector<std::pair<qint64, QString>> cases = {
      {0, QStringLiteral("0 s")},           {12999, QStringLiteral("12 s")},
      {119999, QStringLiteral("119 s")},    {120000, QStringLiteral("2 min")},
      {7199999, QStringLiteral("119 min")}, {7200000, QStringLiteral("2 h")},
      {-5, QStringLiteral("0 s")},
  };
  for (const auto &[ms, text] : cases)
    EXPECT_EQ(links::silenceText(ms), text) << ms;
}

TEST(Freshness, TooltipAndStatusSayWhatTheOperatorCanDo) {
  // This holds for the whole process. It keeps the short date in the tooltip independent of the
  // machine's language.
  QLocale::setDefault(QLocale::c());
  links::Freshness f(links::PolledSilenceMs);
  const QDateTime now = Start.addSecs(20);
  f.evaluate(ms(now), false);
  EXPECT_EQ(links::staleToolTip(f, false, ms(now)),
            QStringLiteral("Schnittstelle nicht verfügbar"));
  // A closed port is named with the ports, not again as silent.
  EXPECT_TRUE(
      links::silentStatusText(QStringLiteral("Pumpe"), f, false, ms(now))
          .isEmpty());

  f.portOpened(ms(Start));
  // The closed port above left the state stale, so turning fresh is reported as a change.
  EXPECT_TRUE(f.evaluate(ms(Start), true));
  EXPECT_TRUE(links::staleToolTip(f, true, ms(Start)).isEmpty());
  f.evaluate(ms(now), true);
  EXPECT_EQ(links::staleToolTip(f, true, ms(now)),
            QStringLiteral("keine Antwort seit 09:30:00"));
  EXPECT_EQ(links::silentStatusText(QStringLiteral("Pumpe"), f, true, ms(now)),
            QStringLiteral("Pumpe: keine Antwort seit 20 s"));

  // Past midnight the day is told too.
  const QDateTime nextDay = Start.addDays(1);
  // No answer ever came, so the texts still count from the opening: 24 h on, past the 2 h from
  // which hours are used.
  f.evaluate(ms(nextDay), true);
  EXPECT_EQ(links::staleToolTip(f, true, ms(nextDay)),
            QStringLiteral("keine Antwort seit ") +
                QLocale::c().toString(Start.date(), QLocale::ShortFormat) +
                QStringLiteral(" 09:30:00"));
  EXPECT_EQ(
      links::silentStatusText(QStringLiteral("Pumpe"), f, true, ms(nextDay)),
      QStringLiteral("Pumpe: keine Antwort seit 24 h"));
}
