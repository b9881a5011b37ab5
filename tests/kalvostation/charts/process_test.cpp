// Process values on the charts: scaling to rows, several ticks per pixel,
// the time of each column and the axis captions.
#include "kalvostation/charts/process.h"

#include <QStringList>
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

// A value below 0 lets the scale reach below 0, a third of the full
// scale or all of it, and never back while the view is on; its captions
// say so, with 0 on a labelled line. Without it all stays as it was.
TEST(BelowZero, TheScaleReachesAsFarAsTheValuesAndTheCaptionsSaySo) {
  const struct {
    double value, fullScale;
    BelowZero now, after;
  } reach[] = {
      {0, 100, BelowZero::None, BelowZero::None},
      {25, 100, BelowZero::None, BelowZero::None},
      {-0.1, 100, BelowZero::None, BelowZero::Third},
      {-8, 100, BelowZero::None, BelowZero::Third},
      {-33.4, 100, BelowZero::None, BelowZero::Full},
      {-500, 100, BelowZero::None, BelowZero::Full},
      {50, 100, BelowZero::Third, BelowZero::Third},
      {-8, 100, BelowZero::Full, BelowZero::Full},
      {-8, 10, BelowZero::None, BelowZero::Full},
      {std::nan(""), 100, BelowZero::None, BelowZero::None},
  };
  for (const auto &c : reach)
    EXPECT_EQ(belowZeroFor(c.value, c.fullScale, c.now), c.after)
        << c.value << " of " << c.fullScale;

  const struct {
    double value, bottom, fullScale;
    int height, y;
  } rows[] = {
      {-8, 0, 100, 232, 231},          // no reach: the bottom edge, as always
      {0, -100.0 / 3, 100, 232, 173},  // 173.25: 0 on the first quarter line
      {-8, -100.0 / 3, 100, 232, 187}, // 186.81
      {100, -100.0 / 3, 100, 232, 0},  {-100.0 / 3, -100.0 / 3, 100, 232, 231},
      {0, -100, 100, 232, 116}, // 115.5 -> 116
      {-200, -100, 100, 232, 231},
  };
  for (const auto &c : rows) {
    const auto y = valueToY(c.value, c.bottom, c.fullScale, c.height);
    ASSERT_TRUE(y.has_value()) << c.value;
    EXPECT_EQ(*y, c.y) << c.value << " from " << c.bottom;
  }
  for (double v : {-20.0, 0.0, 13.5, 100.0, 250.0})
    EXPECT_EQ(valueToY(v, 0, 300, 232), valueToY(v, 300, 232)) << v;
  EXPECT_FALSE(valueToY(5, 10, 100, 232)) << "a bottom above 0";

  const QLocale german(QLocale::German, QLocale::Germany);
  const auto captions = [&](BelowZero b, double full) {
    QStringList out;
    for (int q = 0; q <= 4; ++q)
      out << scaleText(q, b, full, german);
    return out;
  };
  EXPECT_EQ(captions(BelowZero::None, 100),
            (QStringList{"0", "25", "50", "75", "100"}));
  EXPECT_EQ(captions(BelowZero::Third, 100),
            (QStringList{"-33,3", "0", "33,3", "66,7", "100"}));
  EXPECT_EQ(captions(BelowZero::Third, 300),
            (QStringList{"-100", "0", "100", "200", "300"}));
  EXPECT_EQ(captions(BelowZero::Full, 10),
            (QStringList{"-10", "-5", "0", "5", "10"}));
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
