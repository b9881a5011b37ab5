// The instrument units as plain functions: requests, line reading and the
// derived values, with the worked values of the instruments' documents and
// lines no instrument should send.
#include "kalvostation/links/adam.h"
#include "kalvostation/links/cori.h"
#include "kalvostation/links/hnp.h"
#include "kalvostation/links/msc1211.h"
#include "kalvostation/links/waage.h"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace {

std::string show(const QString &s) {
  QString out;
  for (QChar c : s) {
    if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out.toStdString();
}

// Lines that no instrument should send, and what each reader must make of
// them by its rule: a leading number where digits come first, else 0
// (scanner, board, balance); no raw value and so no flow where the four
// characters of the measure are no hex digits (flow meter); no value at
// all from the pump, whose station keeps the last one, and the answers
// still due as the buffer's complete lines tell.
struct BadLine {
  QString line;
  double scanner;
  double boardValue, boardPressure;
  double mass;
  QString marker;
  std::optional<double> flowRaw;
  double flow;
  bool measureReadable;
  int pumpDueAfter[3]; // with 0, 1 and 2 answers due before
};

const std::vector<BadLine> &badLines() {
  static const std::vector<BadLine> lines = [] {
    QString everyCode;
    for (int i = 0; i < 256; ++i)
      everyCode += QChar(i);
    const double inf = std::numeric_limits<double>::infinity();
    const QString none;
    using std::nullopt;
    return std::vector<BadLine>{
        {QString(), 0, 0, -1.481, 0, none, nullopt, 0, true, {0, 1, 2}},
        {QStringLiteral("\r\n"),
         0,
         0,
         -1.481,
         0,
         none,
         nullopt,
         0,
         true,
         {0, 0, 1}},
        {QStringLiteral("\r"),
         0,
         0,
         -1.481,
         0,
         none,
         nullopt,
         0,
         true,
         {0, 1, 2}},
        {QStringLiteral("\n\n\n"),
         0,
         0,
         -1.481,
         0,
         none,
         nullopt,
         0,
         true,
         {0, 1, 2}},
        {QStringLiteral(";;;;;;;;\r\n"),
         0,
         0,
         -1.481,
         0,
         none,
         nullopt,
         0,
         true,
         {0, 0, 1}},
        {QStringLiteral("\r\n\r\n\r\n"),
         0,
         0,
         -1.481,
         0,
         none,
         nullopt,
         0,
         true,
         {0, 0, 0}},
        {QStringLiteral("garbage without any number\r\n"),
         0,
         0,
         -1.481,
         0,
         QStringLiteral("u"),
         nullopt,
         0,
         false,
         {0, 0, 1}},
        {QStringLiteral("-.-E+-;.E;--;++\r\n"),
         0,
         0,
         -1.481,
         0,
         QStringLiteral("+"),
         nullopt,
         0,
         false,
         {0, 0, 1}},
        // Numbers past a double's range are read as what they round to.
        {QStringLiteral("1e400;-1e400;1e-400;;;\r\n"),
         0,
         inf,
         -inf,
         400,
         QStringLiteral("1"),
         nullopt,
         0,
         false,
         {0, 0, 1}},
        {QStringLiteral("99999999999999999999999999999999\r\n"),
         9999999,
         1e35,
         -1.481,
         999999999999,
         QStringLiteral("9"),
         0x9999,
         4.096,
         true,
         {0, 0, 1}},
        {everyCode + QStringLiteral("\r\n"),
         0,
         0,
         -1.481,
         0,
         QStringLiteral("\r"),
         nullopt,
         0,
         false,
         {0, 0, 1}},
        {QString(100000, QLatin1Char('7')) + QStringLiteral("\r\n"),
         7777777,
         inf,
         -1.481,
         777777777777,
         QStringLiteral("7"),
         0x7777,
         3.186,
         true,
         {0, 0, 1}},
        {QString(5000, QLatin1Char(';')) + QStringLiteral("\r\n"),
         0,
         0,
         -1.481,
         0,
         QStringLiteral(";"),
         nullopt,
         0,
         false,
         {0, 0, 1}},
        {QStringLiteral("\xff\xfe\x00\x01\r\n"),
         0,
         0,
         -1.481,
         0,
         none,
         nullopt,
         0,
         true,
         {0, 0, 1}},
    };
  }();
  return lines;
}

} // namespace

// ---- temperature scanner ----

TEST(AdamScan, TenTicksFromZeroAskChannelsZeroToSevenThenPause) {
  const QStringList expected = {QStringLiteral("#020\r"),
                                QStringLiteral("#021\r"),
                                QStringLiteral("#022\r"),
                                QStringLiteral("#023\r"),
                                QStringLiteral("#024\r"),
                                QStringLiteral("#025\r"),
                                QStringLiteral("#026\r"),
                                QStringLiteral("#027\r"),
                                QString(),
                                QStringLiteral("#020\r")};
  const std::int16_t counters[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 1};
  std::int16_t counter = 0;
  for (int i = 0; i < 10; ++i) {
    const links::adam::ScanTick tick = links::adam::scanTick(counter);
    EXPECT_EQ(tick.request, expected[i]) << "tick " << i + 1;
    EXPECT_EQ(tick.counter, counters[i]) << "tick " << i + 1;
    counter = tick.counter;
  }
  // A counter outside the scan restarts it instead of running away.
  EXPECT_EQ(links::adam::scanTick(32767).counter, 0);
  EXPECT_EQ(links::adam::scanTick(-5).counter, 0);
}

TEST(AdamScan, AnswerValueReadsSevenCharactersAfterTheFirst) {
  struct Case {
    QString line;
    double value;
  };
  const Case cases[] = {
      {QStringLiteral(">+0123.4\r"), 123.4},
      {QStringLiteral(">-0012.5\r"), -12.5},
      {QStringLiteral(">+305.50\r"), 305.5},
      {QStringLiteral(">+0000.0\r"), 0},
      // Only characters 2 to 8 count: a second answer behind the first
      // (two answers in one buffer) is not read.
      {QStringLiteral(">+0020.0\r>+0099.9\r"), 20},
      {QStringLiteral(">+12345678\r"), 123456},
      {QStringLiteral("+0123.4\r"), 123.4}, // first character skipped
      {QStringLiteral(">\r"), 0},
      {QStringLiteral("\r"), 0},
      {QStringLiteral(">ERROR!\r"), 0},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(links::adam::answerValue(c.line), c.value) << show(c.line);
}

TEST(AdamScan, BadLinesGiveTheirLeadingNumberOrZero) {
  for (const BadLine &b : badLines())
    EXPECT_DOUBLE_EQ(links::adam::answerValue(b.line), b.scanner)
        << show(b.line.left(40));
  EXPECT_FALSE(links::adam::isChannelStep(0));
  EXPECT_TRUE(links::adam::isChannelStep(1));
  EXPECT_TRUE(links::adam::isChannelStep(8));
  EXPECT_FALSE(links::adam::isChannelStep(9));
}

// ---- gear pump ----

TEST(PumpAnswers, FieldValueTakesDecimalTextInTheSixteenBitRangeOnly) {
  struct Case {
    QString field;
    std::optional<std::int16_t> value;
  };
  const Case cases[] = {
      {QStringLiteral("1500"), 1500},
      {QStringLiteral(" 1500 "), 1500},
      {QStringLiteral("\t-230"), -230},
      {QStringLiteral("+7"), 7},
      {QStringLiteral("0"), 0},
      {QStringLiteral("1500.5"), 1500}, // halves to even
      {QStringLiteral("1501.5"), 1502},
      {QStringLiteral("2.5"), 2},
      {QStringLiteral("-0.4"), 0},
      {QStringLiteral(".5"), 0},
      {QStringLiteral("32767"), 32767},
      {QStringLiteral("-32768"), -32768},
      {QStringLiteral("32767.4"), 32767},
      {QStringLiteral("32768"), std::nullopt},
      {QStringLiteral("-32769"), std::nullopt},
      {QStringLiteral("99999999999999999999"), std::nullopt},
      {QString(200, QLatin1Char('9')), std::nullopt},
      {QStringLiteral("OK"), std::nullopt},
      {QStringLiteral("Unknown command"), std::nullopt},
      {QStringLiteral("1e3"), std::nullopt},
      {QStringLiteral("12abc"), std::nullopt},
      {QStringLiteral("1,5"), std::nullopt},
      {QStringLiteral("1500\r"), std::nullopt},
      {QStringLiteral("."), std::nullopt},
      {QStringLiteral("-"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(links::hnp::fieldValue(c.field), c.value) << show(c.field);
}

TEST(PumpAnswers, OneOrTwoAnswerBuffers) {
  using O = std::optional<std::int16_t>;
  struct Case {
    QString buffer;
    int due;
    O speed, current;
    int dueAfter;
  };
  const Case cases[] = {
      // Both answers together: speed first, whatever was outstanding.
      {QStringLiteral("1500\r\n230\r\n"), 2, 1500, 230, 0},
      {QStringLiteral("1500\r\n230\r\n"), 1, 1500, 230, 0},
      {QStringLiteral("1500\r\n230\r\n"), 0, 1500, 230, 0},
      {QStringLiteral("1500\r\n230\r\n77\r\n"), 2, 1500, 230, 0},
      {QStringLiteral("\r\n230\r\n"), 2, {}, 230, 0},
      {QStringLiteral("1500\r\n\r\n"), 2, 1500, {}, 0},
      // The speed answer on its own, the current answer still due.
      {QStringLiteral("1500\r\n"), 2, 1500, {}, 1},
      // Then the current answer on its own: not a speed.
      {QStringLiteral("230\r\n"), 1, {}, 230, 0},
      // Nothing known to be outstanding: read as the speed, as ever.
      {QStringLiteral("1500\r\n"), 0, 1500, {}, 0},
      {QStringLiteral("-1500\r\n"), 0, -1500, {}, 0},
      // Text answers change no value.
      {QStringLiteral("OK\r\n"), 2, {}, {}, 1},
      {QStringLiteral("Unknown command\r\nInvalid parameter\r\n"),
       2,
       {},
       {},
       0},
      {QStringLiteral("\r\n"), 0, {}, {}, 0},
      {QStringLiteral("40000\r\n-40000\r\n"), 2, {}, {}, 0},
      // Not a complete buffer: nothing read, nothing consumed.
      {QStringLiteral("1500"), 2, {}, {}, 2},
  };
  for (const Case &c : cases) {
    const links::hnp::Reading r = links::hnp::readAnswers(c.buffer, c.due);
    EXPECT_EQ(r.speed, c.speed) << show(c.buffer) << " due " << c.due;
    EXPECT_EQ(r.current, c.current) << show(c.buffer) << " due " << c.due;
    EXPECT_EQ(r.answersDue, c.dueAfter) << show(c.buffer) << " due " << c.due;
  }
}

TEST(PumpAnswers, BadLinesChangeNoValue) {
  for (const BadLine &b : badLines())
    for (int due = 0; due <= 2; ++due) {
      const links::hnp::Reading r = links::hnp::readAnswers(b.line, due);
      EXPECT_EQ(r.speed, std::nullopt)
          << show(b.line.left(40)) << " due " << due;
      EXPECT_EQ(r.current, std::nullopt)
          << show(b.line.left(40)) << " due " << due;
      EXPECT_EQ(r.answersDue, b.pumpDueAfter[due])
          << show(b.line.left(40)) << " due " << due;
    }
}

TEST(PumpRamp, FreshRampCommandsTenToThreeNinetyThenEndsWithZero) {
  std::uint8_t stufe = 0;
  for (int tick = 1; tick <= 40; ++tick) {
    const links::hnp::RampStep s = links::hnp::rampStep(stufe, std::nullopt);
    if (tick < 40) {
      EXPECT_FALSE(s.ended) << tick;
      EXPECT_EQ(s.speed, tick * 10) << tick;
      EXPECT_EQ(s.stufe, tick);
    } else {
      EXPECT_TRUE(s.ended);
      EXPECT_EQ(s.speed, 0);
      EXPECT_EQ(s.stufe, 0);
    }
    stufe = s.stufe;
  }
}

TEST(PumpRamp, MassAtOrBelowMinusTwoHundredGramsEndsTheRamp) {
  struct Case {
    std::optional<double> mass;
    bool ended;
  };
  const Case cases[] = {{std::nullopt, false}, {0.0, false},
                        {-199.999, false},     {-200.0, true},
                        {-200.001, true},      {-5000.0, true}};
  for (const Case &c : cases) {
    const links::hnp::RampStep s = links::hnp::rampStep(12, c.mass);
    EXPECT_EQ(s.ended, c.ended) << c.mass.value_or(0);
    EXPECT_EQ(s.speed, c.ended ? 0 : 130);
  }
  EXPECT_EQ(links::hnp::speedCommand(QStringLiteral("-"), 10),
            QStringLiteral("V-10\r"));
  EXPECT_EQ(links::hnp::speedCommand(QString(), 0), QStringLiteral("V0\r"));
}

// ---- Coriolis flow meter ----

TEST(CoriFlow, WorkedValues) {
  struct Case {
    std::optional<double> raw;
    double flow;
  };
  const Case cases[] = {{0, 0},         {16000, 1.667},   {32000, 3.333},
                        {41941, 4.369}, {41942, -49.155}, {50000, -32.367},
                        {65535, 0},     {std::nullopt, 0}};
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(links::cori::FlowMasseCORI(c.raw), c.flow)
        << c.raw.value_or(-1);
  EXPECT_FALSE(std::signbit(links::cori::FlowMasseCORI(65535.0)));
}

TEST(CoriFlow, HexInDezReadsCharactersTwelveToFifteen) {
  struct Case {
    QString text;
    std::optional<double> raw;
    bool readable;
  };
  const Case cases[] = {
      {QStringLiteral(":06800201227D00\r\n"), 32000, true},
      {QStringLiteral(":0680020122A3D6\r\n"), 41942, true},
      {QStringLiteral(":0680020122ffff\r\n"), 65535, true},
      {QStringLiteral(":06800201220000\r\n"), 0, true},
      // Trailing blanks do not move the characters read.
      {QStringLiteral(":06800201227D00   "), 32000, true},
      {QStringLiteral(":06800201227D00"), 32000, true},
      // Fewer characters when the text is shorter.
      {QStringLiteral(":0680020122A"), 10, true},
      {QStringLiteral(":0680020122"), std::nullopt, true},
      {QStringLiteral("ERR\r\n"), std::nullopt, true},
      {QString(), std::nullopt, true},
      {QStringLiteral("           "), std::nullopt, true},
      // A status answer: its line end stands where the value would.
      {QStringLiteral(":0480000000\r\n"), std::nullopt, false},
      {QStringLiteral(":0680020122 7D0\r\n"), std::nullopt, false},
      {QStringLiteral(":0680020122-7D0\r\n"), std::nullopt, false},
      {QStringLiteral(":0680020122XYZW\r\n"), std::nullopt, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(links::cori::HexInDez(c.text), c.raw) << show(c.text);
    EXPECT_EQ(links::cori::hasReadableMeasure(c.text), c.readable)
        << show(c.text);
  }
  EXPECT_EQ(links::cori::Request, QStringLiteral(":06800401220120\r\n"));
}

TEST(CoriFlow, BadLinesGiveNoRawValueAndNoFlowUnlessHexDigitsStandThere) {
  for (const BadLine &b : badLines()) {
    const std::optional<double> raw = links::cori::HexInDez(b.line);
    EXPECT_EQ(raw, b.flowRaw) << show(b.line.left(40));
    EXPECT_DOUBLE_EQ(links::cori::FlowMasseCORI(raw), b.flow)
        << show(b.line.left(40));
    EXPECT_EQ(links::cori::hasReadableMeasure(b.line), b.measureReadable)
        << show(b.line.left(40));
  }
}

// ---- pressure board ----

TEST(PressureBoard, FirstTwoFieldsGiveTheLoggedValueAndThePressure) {
  struct Case {
    QString line;
    double msc, pges;
  };
  const Case cases[] = {
      {QStringLiteral("0.0125;1.0;0;0;0;0\r\n"), 12.5, 1.737},
      {QStringLiteral("-0.0125;1.0;0;0;0;0\r\n"), 12.5, 1.737},
      {QStringLiteral("0;0.5;0;0;0;0\r\n"), 0, 0.128},
      {QStringLiteral("x;y;0;0;0;0\r\n"), 0, -1.481},
      {QStringLiteral(";;;;;\r\n"), 0, -1.481},
      {QStringLiteral(" 1.23456 ; 2 ;a;b;c;d\r\n"), 1234.56, 4.954},
      // A kept short line joined to the next: the line break sits inside
      // field 1, and reading stops at the CR.
      {QStringLiteral("1;2\r\n3;4;5;6\r\n"), 1000, 4.954},
      // No separator at all: field 1 is missing and counts as 0.
      {QStringLiteral("0.5\r\n"), 500, -1.481},
  };
  for (const Case &c : cases) {
    const links::msc1211::Reading r = links::msc1211::readLine(c.line);
    EXPECT_DOUBLE_EQ(r.mscValue0, c.msc) << show(c.line);
    EXPECT_DOUBLE_EQ(r.pGesamt, c.pges) << show(c.line);
  }
}

TEST(PressureBoard, SixFieldsMakeALine) {
  EXPECT_FALSE(links::msc1211::hasAllFields(QStringLiteral("1;2;3;4;5\r\n")));
  EXPECT_TRUE(links::msc1211::hasAllFields(QStringLiteral("1;2;3;4;5;6\r\n")));
  EXPECT_TRUE(links::msc1211::hasAllFields(QStringLiteral(";;;;;\r\n")));
  EXPECT_FALSE(links::msc1211::hasAllFields(QString()));
}

TEST(PressureBoard, BadLinesGiveTheirLeadingNumbersOrZero) {
  for (const BadLine &b : badLines()) {
    const links::msc1211::Reading r = links::msc1211::readLine(b.line);
    EXPECT_DOUBLE_EQ(r.mscValue0, b.boardValue) << show(b.line.left(40));
    EXPECT_DOUBLE_EQ(r.pGesamt, b.boardPressure) << show(b.line.left(40));
  }
}

// ---- balance ----

TEST(Balance, LineLayout) {
  struct Case {
    QString line;
    double mass;
    QString marker;
    bool stable;
  };
  const Case cases[] = {
      {QStringLiteral("S    -12.345 g\r\n"), -12.345, QStringLiteral("g"),
       true},
      {QStringLiteral("S    -12.345  \r\n"), -12.345, QStringLiteral(" "),
       false},
      {QStringLiteral("S    -12.345 G\r\n"), -12.345, QStringLiteral("G"),
       false},
      {QStringLiteral("      1000.5 g\r\n"), 1000.5, QStringLiteral("g"), true},
      {QStringLiteral("  +    0.0 g\r\n"), 0, QStringLiteral("\n"), false},
      // The value stops before a marker letter, also an exponent letter.
      {QStringLiteral("      12.345 E\r\n"), 12.345, QStringLiteral("E"),
       false},
      {QStringLiteral("AB12\r\n"), 12, QString(), false},
      {QStringLiteral("  Overload   g\r\n"), 0, QStringLiteral("g"), true},
      {QString(), 0, QString(), false},
  };
  for (const Case &c : cases) {
    const links::waage::Reading r = links::waage::readLine(c.line);
    EXPECT_DOUBLE_EQ(r.mass, c.mass) << show(c.line);
    EXPECT_EQ(r.marker, c.marker) << show(c.line);
    EXPECT_EQ(r.stable, c.stable) << show(c.line);
  }
}

TEST(Balance, MassFlowIsTheRoundedMagnitudeInMilligramsPerSecond) {
  using O = std::optional<double>;
  struct Case {
    O mass, previous;
    double flow;
  };
  const Case cases[] = {
      {10.0, 9.5, 100},  {9.5, 10.0, 100}, // either direction
      {12.5, O{}, 2500},                   // the first tick compares with 0
      {0.0125, 0.0, 2},                    // 2.5 -> 2
      {0.0175, 0.0, 4},                    // 3.5 -> 4
      {O{}, O{}, 0},     {5.0, 5.0, 0},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(links::waage::massFlow(c.mass, c.previous, 5000), c.flow)
        << c.mass.value_or(0) << " after " << c.previous.value_or(0);
  EXPECT_DOUBLE_EQ(links::waage::massFlow(1.0, 0.0, 0), 0);
}

TEST(Balance, BadLinesGiveTheirLeadingNumberOrZero) {
  for (const BadLine &b : badLines()) {
    const links::waage::Reading r = links::waage::readLine(b.line);
    EXPECT_DOUBLE_EQ(r.mass, b.mass) << show(b.line.left(40));
    EXPECT_EQ(r.marker, b.marker) << show(b.line.left(40));
    EXPECT_EQ(r.stable, b.marker == QLatin1String("g"))
        << show(b.line.left(40));
  }
}
