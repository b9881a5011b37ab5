#include "common/clock.h"
#include "common/colour.h"
#include "common/textforms.h"
#include "common/vbrandom.h"
#include "testlocale.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace lab;

namespace {
const QLocale C(QLocale::C);
const QLocale German(QLocale::German, QLocale::Germany);
} // namespace

TEST(LeadingNumber, ReadsTheNumberAtTheStart) {
  struct Case {
    const char *text;
    double expected;
  };
  const Case cases[] = {
      {"+0123.4", 123.4}, {"-0012.50", -12.5},
      {"  42abc", 42},    {"1 2 3", 123},
      {"\t-\n7", -7},     {"3.14.15", 3.14},
      {".5", 0.5},        {"-.5", -0.5},
      {"1E3", 1000},      {"2.5e-2", 0.025},
      {"1D2", 100},       {"1E", 1},
      {"1E+", 1},         {"7,5", 7},
      {"abc", 0},         {"", 0},
      {"-", 0},           {".", 0},
      {"E5", 0},          {">+0123.4", 0},
      {"+-5", 0},         {"0001500\r\n", 1500},
      {"\r12", 0}, // CR is not skipped
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(leadingNumber(QString::fromLatin1(c.text)), c.expected)
        << c.text;
}

TEST(LeadingNumber, IgnoresTheUsersDecimalSeparator) {
  QLocale::setDefault(German);
  EXPECT_DOUBLE_EQ(leadingNumber(QStringLiteral("12.5")), 12.5);
  EXPECT_DOUBLE_EQ(leadingNumber(QStringLiteral("12,5")), 12);
  QLocale::setDefault(C);
}

TEST(LocaleNumber, ReadsTheWholeTextInTheRegionalForm) {
  EXPECT_EQ(localeNumber(QStringLiteral("12.5"), C), 12.5);
  EXPECT_EQ(localeNumber(QStringLiteral(" -3 "), C), -3);
  EXPECT_EQ(localeNumber(QStringLiteral("12,5"), German), 12.5);
  EXPECT_EQ(localeNumber(QStringLiteral("1.000,5"), German), 1000.5);
  // Input errors the caller must be able to see.
  for (const char *bad : {"", "  ", "abc", "12abc", "1,2,3x"}) {
    EXPECT_FALSE(localeNumber(QString::fromLatin1(bad), C)) << bad;
    EXPECT_FALSE(localeNumber(QString::fromLatin1(bad), German)) << bad;
  }
  EXPECT_FALSE(localeNumber(QStringLiteral("12.5.1"), German));
}

TEST(GeneralNumber, ShortestTextWithFifteenDigits) {
  struct Case {
    double value;
    const char *c;
    const char *german;
  };
  const Case cases[] = {
      {12.5, "12.5", "12,5"},
      {-49.155, "-49.155", "-49,155"},
      {0, "0", "0"},
      {-0.0, "0", "0"},
      {1500, "1500", "1500"},
      {1234567.25, "1234567.25", "1234567,25"}, // no grouping
      {0.1 + 0.2, "0.3", "0,3"},                // 15 digits hide the noise
      {1.0 / 3.0, "0.333333333333333", "0,333333333333333"},
      {0.0001, "0.0001", "0,0001"},
      {0.00001, "1E-05", "1E-05"},
      {1.5e-7, "1.5E-07", "1,5E-07"},
      {1e14, "100000000000000", "100000000000000"},
      {1e15, "1E+15", "1E+15"},
      {1.5e16, "1.5E+16", "1,5E+16"},
      {123456789012345678.0, "1.23456789012346E+17", "1,23456789012346E+17"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(generalNumber(c.value, C), QString::fromLatin1(c.c)) << c.c;
    EXPECT_EQ(generalNumber(c.value, German), QString::fromLatin1(c.german))
        << c.german;
  }
  EXPECT_EQ(generalNumber(-32768), QStringLiteral("-32768"));
  EXPECT_EQ(generalNumber(static_cast<std::int16_t>(230)),
            QStringLiteral("230"));
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  const Case cases[] = {
      {2.5, 0, 2},         {3.5, 0, 4},        {-2.5, 0, -2},
      {-3.5, 0, -4},       {2.4, 0, 2},        {2.6, 0, 3},
      {0.125, 2, 0.12},    {0.375, 2, 0.38},   {1.42046, 1, 1.4},
      {11.82397, 1, 11.8}, {14.2046, 1, 14.2},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(roundHalfEven(c.value, c.decimals), c.expected)
        << c.value << " " << c.decimals;
}

TEST(Rounding, IntegerConversionsReportOverflow) {
  EXPECT_EQ(toInt16(32767.4), 32767);
  EXPECT_EQ(toInt16(-32768.5), -32768); // half to even stays in range
  EXPECT_FALSE(toInt16(32767.5));       // 32768 does not fit
  EXPECT_FALSE(toInt16(-32769));
  EXPECT_EQ(toInt16(2.5), 2);
  EXPECT_EQ(toInt32(2147483647.0), 2147483647);
  EXPECT_FALSE(toInt32(2147483648.0));
  EXPECT_EQ(toInt32(-2147483648.0), std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(toInt32(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(toInt16(std::numeric_limits<double>::infinity()));
}

TEST(TimeOfDay, TwoDigitsWithTheLocaleSeparator) {
  EXPECT_EQ(timeOfDayText(QTime(7, 5, 3), C), QStringLiteral("07:05:03"));
  EXPECT_EQ(timeOfDayText(QTime(23, 59, 59, 999), German),
            QStringLiteral("23:59:59"));
  EXPECT_EQ(timeOfDayText(QTime(0, 0), German), QStringLiteral("00:00:00"));
  // A locale whose time separator is a dot.
  const QLocale finnish(QLocale::Finnish, QLocale::Finland);
  EXPECT_EQ(timeSeparator(finnish), QLatin1Char('.'));
  EXPECT_EQ(timeOfDayText(QTime(14, 2, 9), finnish),
            QStringLiteral("14.02.09"));
}

TEST(TimeOfDay, ManualClockCrossesMidnight) {
  ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59, 800)));
  clock.advanceMs(500);
  EXPECT_EQ(timeOfDayText(clock.timeOfDay(), C), QStringLiteral("00:00:00"));
  EXPECT_EQ(clock.date(), QDate(2026, 3, 2));
}

TEST(Colour, RedInTheLowByte) {
  EXPECT_EQ(rgb(255, 0, 0), 0x0000FFu);
  EXPECT_EQ(rgb(0, 0, 255), 16711680u);
  EXPECT_EQ(rgb(1, 2, 3), 0x030201u);
  const QColor q = toQColor(colours::Magenta);
  EXPECT_EQ(q, QColor(255, 0, 255));
  EXPECT_EQ(fromQColor(QColor(0, 255, 255)), colours::Cyan);
}

TEST(VbRandom, RepeatsTheOriginalSequence) {
  VbRandom r;
  // The first values every start of the original gave (0.7055475 is the
  // well-known first value of its generator), as 24-bit fractions.
  const double first[] = {11837123 / 16777216.0, 8949370 / 16777216.0,
                          9722709 / 16777216.0, 4858052 / 16777216.0};
  for (double expected : first)
    EXPECT_EQ(r.next(), expected);
  EXPECT_NEAR(first[0], 0.7055475, 1e-7);
  VbRandom again;
  again.next();
  EXPECT_EQ(again.next(), first[1]);
  for (int i = 0; i < 1000; ++i) {
    const double v = r.next();
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

// Run once per regional setting (C, de_DE, fr_FR) in a process whose C
// library locale really is that one: instrument and file texts read the
// same under each, captions take the desktop's decimal separator.
TEST(ProcessLocale, InstrumentTextsReadTheSameCaptionsFollowTheDesktop) {
  const QChar dec = testsupport::expectedDecimal();
  ASSERT_EQ(QLocale().decimalPoint(), QString(dec))
      << "Qt did not take the settings of "
      << testsupport::environmentLocale().toStdString();
  struct Read {
    const char *text;
    double value;
  };
  const Read reads[] = {{"+0021.4", 21.4},        {"   -12.345 g", -12.345},
                        {"0.0125;1.0;3", 0.0125}, {"8.006", 8.006},
                        {"+1.5E-3", 0.0015},      {"12,5", 12},
                        {"-.25", -0.25},          {"1e400", HUGE_VAL}};
  for (const Read &r : reads)
    EXPECT_EQ(leadingNumber(QLatin1String(r.text)), r.value) << r.text;

  struct Shown {
    double value;
    const char *text; // with "." standing for the desktop's separator
  };
  const Shown shown[] = {{21.4, "21.4"},   {-12.345, "-12.345"},
                         {12.5, "12.5"},   {2469, "2469"},
                         {8.006, "8.006"}, {1.5e-7, "1.5E-07"}};
  for (const Shown &s : shown)
    EXPECT_EQ(generalNumber(s.value),
              QString::fromLatin1(s.text).replace(QLatin1Char('.'), dec));
  EXPECT_EQ(localeNumber(QStringLiteral("12") + dec + QStringLiteral("5")),
            12.5);
  EXPECT_EQ(timeOfDayText(QTime(8, 27, 37)), QStringLiteral("08:27:37"));
}
