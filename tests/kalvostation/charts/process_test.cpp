// Process values on the charts: scaling to rows, several ticks per pixel,
// the time of each column and the axis captions.
#include "kalvostation/charts/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace charts;

namespace {

TEST(ValueToY, ScalesFromTheBottomRowToTheTopRow) {
  const struct {
    double value, fullScale;
    int height;
    int y;
  } cases[] = {
      {0, 1000, 350, 349},   {1000, 1000, 350, 0},
      {500, 1000, 350, 174}, // 174.5, half to even
      {250, 1000, 350, 262}, // 261.75
      {1500, 1000, 350, 0},  // off the scale: on the top edge
      {-20, 1000, 350, 349}, // below zero: on the bottom edge
      {50, 100, 232, 116},   // 115.5 -> 116 (even)
      {100, 100, 232, 0},    {0, 100, 232, 231},
      {10, 10, 350, 0},      {1, 300, 232, 230}, // 230.23
  };
  for (const auto &c : cases) {
    const auto y = valueToY(c.value, c.fullScale, c.height);
    ASSERT_TRUE(y.has_value()) << c.value;
    EXPECT_EQ(*y, c.y) << c.value << " of " << c.fullScale;
  }
  EXPECT_FALSE(valueToY(std::nan(""), 100, 350));
  EXPECT_FALSE(valueToY(std::numeric_limits<double>::infinity(), 100, 350));
  EXPECT_FALSE(valueToY(5, 0, 350));
  EXPECT_FALSE(valueToY(5, 100, 0));
}

TEST(PixelAverager, OnePixelPerTicksPerPixelWithTheMeanOfItsTicks) {
  PixelAverager<2> p;
  PixelAverager<2>::Values v{10.0, std::nullopt};
  EXPECT_FALSE(p.addTick(v, 3));
  v[0] = 20.0;
  EXPECT_FALSE(p.addTick(v, 3));
  v[0] = 60.0;
  v[1] = 5.0;
  ASSERT_TRUE(p.addTick(v, 3));
  EXPECT_DOUBLE_EQ(*p.mean(0), 30.0);
  EXPECT_DOUBLE_EQ(*p.mean(1), 5.0); // only the ticks that had a value
  // The next pixel starts afresh.
  v = {1.0, std::nullopt};
  EXPECT_FALSE(p.addTick(v, 3));
  EXPECT_DOUBLE_EQ(*p.mean(0), 1.0);
  EXPECT_FALSE(p.mean(1));
}

TEST(PixelAverager, EveryTickAtOneAndAtOnceWhenTheSettingDrops) {
  PixelAverager<1> p;
  const PixelAverager<1>::Values v{7.0};
  EXPECT_TRUE(p.addTick(v, 1));
  EXPECT_TRUE(p.addTick(v, 0)); // no setting below one tick per pixel
  EXPECT_FALSE(p.addTick(v, 500));
  EXPECT_FALSE(p.addTick(v, 500));
  EXPECT_TRUE(p.addTick(v, 2)); // three ticks in, two now suffice
  EXPECT_FALSE(p.mean(1));
}

TEST(ColumnTimes, MoveWithTheImage) {
  ColumnTimes t;
  EXPECT_FALSE(t.newest());
  EXPECT_FALSE(t.oldestFrom(0));
  const QTime start(23, 59, 58);
  for (int i = 0; i < 3; ++i)
    t.scroll(start.addSecs(i));
  EXPECT_EQ(*t.newest(), QTime(0, 0, 0)); // across midnight
  EXPECT_EQ(*t.oldestFrom(0), start);
  EXPECT_EQ(*t.oldestFrom(647), QTime(23, 59, 59));
  for (int i = 3; i < 700; ++i)
    t.scroll(start.addSecs(i));
  // Column 0 holds the pixel drawn 648 steps before the newest.
  EXPECT_EQ(*t.oldestFrom(0), start.addSecs(699 - 648));
  EXPECT_EQ(*t.oldestFrom(218), start.addSecs(699 - 430));
  t.clear();
  EXPECT_FALSE(t.oldestFrom(0));
}

TEST(AxisCaptions, TimePerDivisionAndScale) {
  const QLocale german(QLocale::German, QLocale::Germany);
  const struct {
    int ticks;
    const char *text;
  } cases[] = {{1, "5 s/Div"},    {3, "15 s/Div"},     {11, "55 s/Div"},
               {12, "1 min/Div"}, {13, "1,1 min/Div"}, {500, "41,7 min/Div"},
               {0, "5 s/Div"}};
  for (const auto &c : cases)
    EXPECT_EQ(divisionText(c.ticks, german), QString::fromUtf8(c.text))
        << c.ticks;
  EXPECT_EQ(divisionText(13, QLocale::c()), QStringLiteral("1.1 min/Div"));
  EXPECT_EQ(scaleText(4, 1000, german), QStringLiteral("1000"));
  EXPECT_EQ(scaleText(3, 10, german), QStringLiteral("7,5"));
  EXPECT_EQ(scaleText(1, 1, german), QStringLiteral("0,25"));
  EXPECT_EQ(scaleText(0, 300, german), QStringLiteral("0"));
}

} // namespace
