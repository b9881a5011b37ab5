#include "common/clock.h"
#include "dosalix/Module1.h"
#include "dosalix/StopUhr.h"
#include "dosalix/syringe.h"

#include <QElapsedTimer>
#include <QLocale>
#include <gtest/gtest.h>

using namespace dosalix;

namespace {
const QLocale C = QLocale::c();
const QLocale German(QLocale::German, QLocale::Germany);
} // namespace

TEST(DosalixUnits, ConversionsAtTheStroke) {
  EXPECT_NEAR(stepsToMm(230000), 53.7, 1e-12);
  EXPECT_NEAR(stepsToMicrolitres(230000), 447, 1e-10);
  EXPECT_NEAR(mmToSteps(5), 21415.27, 0.01);
}

TEST(DosalixUnits, SpeedTextsRoundToOneDecimalInTheLocale) {
  struct Case {
    std::int16_t speed;
    QLocale locale;
    const char *abs, *mm, *ul;
  };
  const Case cases[] = {{200, C, "200", "1.4", "11.8"},
                        {2000, C, "2000", "14.2", "118.2"},
                        {2000, German, "2000", "14,2", "118,2"},
                        {0, C, "0", "0", "0"},
                        {-200, C, "-200", "-1.4", "-11.8"}};
  for (const Case &c : cases) {
    const SpeedTexts t = speedTexts(c.speed, c.locale);
    EXPECT_EQ(t.abs, QLatin1String(c.abs));
    EXPECT_EQ(t.mmPerSecond, QLatin1String(c.mm)) << c.speed;
    EXPECT_EQ(t.microlitresPerSecond, QLatin1String(c.ul)) << c.speed;
  }
}

TEST(DosalixUnits, CoupledBoxTexts) {
  EXPECT_EQ(stepsTextForMm(QStringLiteral("5"), C), QStringLiteral("21415"));
  EXPECT_EQ(stepsTextForMm(QStringLiteral("5,5"), German),
            QStringLiteral("23557"));
  EXPECT_EQ(mmTextForSteps(QStringLiteral("21415"), C), QStringLiteral("5"));
  EXPECT_EQ(mmTextForSteps(QStringLiteral("23557"), German),
            QStringLiteral("5,5"));
  EXPECT_EQ(mmTextForSteps(QStringLiteral("1"), C), QStringLiteral("0"));
  // Not a number in the locale's form, or steps beyond 32 bits: nothing.
  for (const char *bad : {"abc", "5x", "5.5 mm", "1e9"})
    EXPECT_FALSE(stepsTextForMm(QLatin1String(bad), C)) << bad;
  EXPECT_FALSE(stepsTextForMm(QStringLiteral("5.5"), German));
  for (const char *bad : {"x1", "2147483648", "-2147483649"})
    EXPECT_FALSE(mmTextForSteps(QLatin1String(bad), C)) << bad;
  EXPECT_EQ(mmTextForSteps(QStringLiteral("2147483647"), C),
            QStringLiteral("501390.7"));
}

TEST(DosalixBubblePlan, WorkedExample) {
  const auto p = planBubble(2, 200);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->t, 0.15914786806166825, 1e-15);
  EXPECT_EQ(p->n, 1029);
  EXPECT_EQ(p->m, 968);
  EXPECT_EQ(p->r, 61);
  EXPECT_EQ(p->waitMs, 159);
}

TEST(DosalixBubblePlan, RemainingStepsForVolumesAndSpeeds) {
  struct Case {
    std::int16_t volume, speed;
    std::int32_t r;
  };
  const Case cases[] = {{1, 200, 61},   {2, 200, 61},      {5, 200, 61},
                        {10, 200, 60},  {50, 200, 61},     {100, 200, 61},
                        {2, 1, 61},     {2, 2000, 61},     {447, 37, 61},
                        {32767, 1, 61}, {32767, 32767, 61}};
  for (const Case &c : cases) {
    const auto p = planBubble(c.volume, c.speed);
    ASSERT_TRUE(p) << c.volume << " " << c.speed;
    EXPECT_EQ(p->r, c.r) << c.volume << " " << c.speed;
    EXPECT_GT(p->waitMs, 0);
  }
}

TEST(DosalixBubblePlan, NoPlanWithoutSpeedOrVolume) {
  EXPECT_FALSE(planBubble(2, 0));
  EXPECT_FALSE(planBubble(2, -200));
  EXPECT_FALSE(planBubble(0, 200));
  EXPECT_FALSE(planBubble(-2, 200));
}

TEST(DosalixLogLines, PositionLogHeadAndLine) {
  const QStringList head = positionLogHead(QDate(2026, 3, 5), C);
  EXPECT_EQ(head, (QStringList{QString(), QStringLiteral("05:03:26"),
                               QStringLiteral("zeit;Position;Speed")}));
  EXPECT_EQ(positionLogLine(QTime(9, 5, 7), QStringLiteral("1234"),
                            QStringLiteral(" 200x"), C),
            QStringLiteral("09:05:07;1234; 200x"));
}

TEST(DosalixLogLines, BubbleLogNumbersArePaddedWithBlanks) {
  EXPECT_EQ(bubbleLogNumber(2, C), QStringLiteral(" 2 "));
  EXPECT_EQ(bubbleLogNumber(0, C), QStringLiteral(" 0 "));
  EXPECT_EQ(bubbleLogNumber(-3.5, C), QStringLiteral("-3.5 "));
  EXPECT_EQ(bubbleLogNumber(1.25, German), QStringLiteral(" 1,25 "));
  EXPECT_EQ(bubbleLogLine(QTime(23, 59, 1), 2, 1.5, QStringLiteral("N2 Öl"),
                          200, -1029, German),
            QStringLiteral("23:59:01; 2 ; 1,5 ;N2 Öl; 200 ;-1029 "));
}

TEST(DosalixStopUhr, ZeitLesenIsTheReadingWithinTheHour) {
  lab::ManualClock clock(QDateTime(QDate(2026, 3, 5), QTime(10, 15, 30, 250)));
  EXPECT_DOUBLE_EQ(ZeitLesen(clock), 930.25);
  clock.setTime(QTime(23, 59, 59, 999));
  EXPECT_DOUBLE_EQ(ZeitLesen(clock), 3599.999);
  clock.setTime(QTime(11, 0, 0, 0));
  EXPECT_DOUBLE_EQ(ZeitLesen(clock), 0);
}

TEST(DosalixStopUhr, ElapsedTimeRunsOnAcrossTheHourAndMidnight) {
  const QDateTime start(QDate(2026, 3, 5), QTime(23, 59, 58));
  EXPECT_DOUBLE_EQ(elapsedSeconds(start, start.addMSecs(5000)), 5);
  EXPECT_DOUBLE_EQ(elapsedSeconds(start, start.addSecs(3605)), 3605);
  EXPECT_DOUBLE_EQ(elapsedSeconds(start.addMSecs(2500), start), -2.5);
}

TEST(DosalixModule1, WarteHandsPositiveWaitsToTheSleeper) {
  struct Recorder : Sleeper {
    QList<std::int32_t> waits;
    void sleepMs(std::int32_t ms) override { waits << ms; }
  } rec;
  Warte(rec, 159);
  Warte(rec, 0);
  Warte(rec, -4);
  EXPECT_EQ(rec.waits, (QList<std::int32_t>{159}));
}

TEST(DosalixModule1, ThreadSleeperReallyBlocks) {
  QElapsedTimer t;
  t.start();
  Warte(ThreadSleeper::instance(), 20);
  EXPECT_GE(t.elapsed(), 20);
}
