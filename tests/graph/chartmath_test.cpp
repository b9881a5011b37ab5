#include "graph/chartmath.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace kurvolin;

TEST(ChartRows, ValuesLandOnTheRowsOfTheRange) {
  struct Case {
    double upper, lower, value;
    int row;
  };
  const Case cases[] = {
      {100, 0, 50, 130},
      {100, 0, 33.3, 173},
      {100, 0, 100, 0},
      {100, 0, 0, 260},
      {100, 0, -10, 286},
      {100, 0, 110, -26},
      {50, -50, 0, 130},
      {50, -50, 50, 0},
      {50, -50, -50, 260},
      {0, 100, 25, 65}, // bounds the other way round turn the chart over
      // Beyond the 16-bit range the row is held at its end.
      {100, 0, 1e9, -32768},
      {100, 0, -1e9, 32767},
      {100, 0, std::numeric_limits<double>::infinity(), -32768},
  };
  for (const Case &c : cases) {
    const auto row = chartRow(rowMapping(c.upper, c.lower), c.value);
    ASSERT_TRUE(row.has_value()) << c.value;
    EXPECT_EQ(*row, c.row) << c.upper << "/" << c.lower << ": " << c.value;
  }
}

TEST(ChartRows, NoRowWithoutRangeOrWithoutNumber) {
  EXPECT_FALSE(rowMapping(50, 50).valid);
  EXPECT_FALSE(rowMapping(0, 0).valid);
  EXPECT_FALSE(chartRow(rowMapping(50, 50), 50).has_value());
  EXPECT_FALSE(rowMapping(1e308, -1e308).valid); // width overflows
  EXPECT_FALSE(
      chartRow(rowMapping(100, 0), std::numeric_limits<double>::quiet_NaN())
          .has_value());
}

TEST(ChartBounds, LeadingNumberWithPointOnly) {
  struct Case {
    const char *text;
    double value;
  };
  const Case cases[] = {{"100", 100}, {"12,5", 12}, {"12.5", 12.5},
                        {"-50", -50}, {"", 0},      {"abc", 0},
                        {"-", 0},     {" 7 5", 75}};
  for (const Case &c : cases)
    EXPECT_EQ(boundValue(QLatin1String(c.text)), c.value) << c.text;
}

TEST(ChartScale, LabelsAreFlooredQuarters) {
  struct Case {
    double upper, lower;
    const char *l25, *l50, *l75;
  };
  const Case cases[] = {{100, 0, "25", "50", "75"},
                        {50, -50, "-25", "0", "25"},
                        {10, 0, "2", "5", "7"},
                        {1, 0, "0", "0", "0"},
                        {0, 0, "0", "0", "0"}};
  for (const Case &c : cases) {
    EXPECT_EQ(scaleLabelText(c.upper, c.lower, 0.25), QLatin1String(c.l25));
    EXPECT_EQ(scaleLabelText(c.upper, c.lower, 0.5), QLatin1String(c.l50));
    EXPECT_EQ(scaleLabelText(c.upper, c.lower, 0.75), QLatin1String(c.l75));
  }
}

TEST(ChartKeys, FilterOfTheBoundBoxes) {
  struct Case {
    char key;
    const char *text;
    int result;
  };
  const Case cases[] = {
      {'0', "", '0'},   {'9', "12", '9'}, {8, "12", 8},  // digits, backspace
      {'.', "12", ','}, {',', "12", ','},                // one comma
      {'.', "12,", 0},  {',', "1,2", 0},                 // no second
      {'-', "", '-'},   {'-', "1", 0},    {'-', "-", 0}, // only first
      {'a', "", 0},     {'E', "1", 0},    {' ', "1", 0}, // dropped
      {'+', "", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Filter_NumberKey(c.key, QLatin1String(c.text)), c.result)
        << "key " << int(c.key) << " into \"" << c.text << "\"";
}

TEST(ChartSettings, ColourEntries) {
  struct Case {
    const char *text;
    std::optional<std::int32_t> colour;
  };
  const Case cases[] = {
      {"16711680", 16711680},
      {"255.5", 256},
      {"254.5", 254},
      {"255", 255},
      {"", 0},
      {"blau", 0},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"1e20", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(colourFromEntry(QLatin1String(c.text)), c.colour) << c.text;
}

TEST(ChartSettings, SectionNamesThatWouldBreakTheFile) {
  for (const char *good : {"Graph", "Form 1", "", "Kühler"})
    EXPECT_TRUE(isUsableSectionName(QString::fromUtf8(good))) << good;
  for (const char *bad : {"a]b", "a=b", "a\nb", "a\r"})
    EXPECT_FALSE(isUsableSectionName(QLatin1String(bad))) << bad;
}
