// The simulated instruments in process: answers byte for byte, their
// timing on the line, and the plant that ties the station's ones together.
#include "labsim_test_support.h"
#include "tools/labsim/instruments.h"
#include "tools/labsim/scenario.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

using namespace labsim;
using namespace labsim::test;

namespace {

const ModelSettings Exact{1, false};

// A port in front of one instrument, on a frozen plant whose values the
// test sets.
struct Bench {
  std::shared_ptr<Plant> plant = std::make_shared<Plant>(Exact);
  std::unique_ptr<SimPort> port;
  explicit Bench(bool frozen = true) { plant->setFrozen(frozen); }
  template <class D> void attach(int baud) {
    port = std::make_unique<SimPort>(1, baud, std::make_unique<D>(plant, Exact),
                                     7);
  }
};

std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, ';'))
    out.push_back(f);
  return out;
}

std::string hex(const std::string &b) {
  std::string out;
  char two[4];
  for (unsigned char c : b) {
    std::snprintf(two, sizeof two, "%02X ", c);
    out += two;
  }
  return out;
}

} // namespace

// ---- temperature scanner ------------------------------------------------

TEST(TemperatureScanner, AnswersOnlyWellFormedRequestsForItsAddress) {
  Bench b;
  for (int c = 0; c < ChannelCount; ++c)
    b.plant->state().temperature[c] = 10.0 * c + 0.25;
  b.plant->state().temperature[0] = 123.4;
  b.plant->state().temperature[7] = -5.2;
  b.attach<TemperatureScanner>(9600);
  struct Case {
    const char *request;
    const char *answer;
  } cases[] = {
      {"#020\r", ">+0123.4\r"},
      {"#023\r", ">+0030.3\r"}, // 30.25 shown with one decimal
      {"#027\r", ">-0005.2\r"},
      {"#02\r", ">+0123.4+0010.3+0020.3+0030.3+0040.3+0050.3+0060.3-0005.2\r"},
      {"#030\r", ""},      // another module's address
      {"#120\r", ""},      // the same digits in the wrong place
      {"#028\r", "?02\r"}, // a channel it does not have
      {"#029\r", "?02\r"},
      {"#02x\r", ""},          // a syntax error gets nothing
      {"$02M\r", "!024018\r"}, // its name
      {"$02Q\r", "?02\r"},     // a command it does not have
      {"$03M\r", ""},
      {"#0200\r", ""}, // too long
      {"x#020\r", ""}, // junk in front
      {"#0\r", ""},
  };
  Micros t = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(ask(*b.port, c.request, t), c.answer) << c.request;
    t += millis(200);
  }
}

// What the module sends for an input it cannot read: "+9999" above its
// range and for a broken thermocouple (the burn-out current drives it
// upscale), "-0000" below; the other channels read on.
TEST(TemperatureScanner, BrokenAndOutOfRangeInputsGiveTheModulesMarks) {
  Bench b;
  for (int c = 0; c < ChannelCount; ++c)
    b.plant->state().temperature[c] = -1.0 * c;
  PlantState &s = b.plant->state();
  s.sensor[1] = Sensor::Broken;
  s.sensor[2] = Sensor::OverRange;
  s.sensor[3] = Sensor::UnderRange;
  s.temperature[4] = 1400; // beyond type K
  s.temperature[5] = -300;
  b.attach<TemperatureScanner>(9600);
  const struct {
    const char *request;
    const char *answer;
  } cases[] = {
      {"#020\r", ">+0000.0\r"},
      {"#021\r", ">+9999\r"},
      {"#022\r", ">+9999\r"},
      {"#023\r", ">-0000\r"},
      {"#024\r", ">+9999\r"},
      {"#025\r", ">-0000\r"},
      {"#026\r", ">-0006.0\r"},
      {"#02\r", ">+0000.0+9999+9999-0000+9999-0000-0006.0-0007.0\r"},
  };
  Micros t = 0;
  for (const auto &c : cases) {
    EXPECT_EQ(ask(*b.port, c.request, t), c.answer) << c.request;
    t += millis(200);
  }
  b.port->receive("#021\r", t);
  const auto chunks = runUntil(*b.port, t + millis(100));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].note, "[value: channel=1 temperature=broken]");
}

TEST(TemperatureScanner, ValueTextIsSignFourDigitsPointOneDigit) {
  EXPECT_EQ(TemperatureScanner::valueText(123.4), "+0123.4");
  EXPECT_EQ(TemperatureScanner::valueText(0.0), "+0000.0");
  EXPECT_EQ(TemperatureScanner::valueText(-0.04), "+0000.0");
  EXPECT_EQ(TemperatureScanner::valueText(-12.36), "-0012.4");
  EXPECT_EQ(TemperatureScanner::valueText(1e6), "+9999.9");
  EXPECT_EQ(TemperatureScanner::valueText(-1e6), "-9999.9");
}

TEST(TemperatureScanner, AnswerComesAfterBothWaysOnTheLine) {
  Bench b;
  b.attach<TemperatureScanner>(9600);
  b.port->receive("#021\r", 0);
  const auto chunks = runUntil(*b.port, millis(100));
  ASSERT_EQ(chunks.size(), 1u);
  // Five request bytes and nine answer bytes, ten bits each at 9600 baud.
  const Micros onTheWire = (5 + 9) * 10 * 1'000'000 / 9600;
  EXPECT_GE(chunks[0].at, onTheWire + TemperatureScanner::Turnaround);
  EXPECT_LT(chunks[0].at, onTheWire + millis(6));
  // Nothing earlier: the answer is not ready while the request still runs.
  Bench early;
  early.attach<TemperatureScanner>(9600);
  early.port->receive("#021\r", 0);
  EXPECT_TRUE(runUntil(*early.port, onTheWire).empty());
}

TEST(TemperatureScanner, AStationScanLandsEachAnswerBeforeTheNextTick) {
  // Eight requests 100 ms apart, as the station polls.
  Bench b;
  b.attach<TemperatureScanner>(9600);
  for (int k = 0; k < 8; ++k) {
    const Micros tick = millis(100) * k;
    b.port->take(tick);
    b.port->receive("#02" + std::to_string(k) + "\r", tick);
    const auto chunks = runUntil(*b.port, tick + millis(99));
    ASSERT_EQ(chunks.size(), 1u) << k;
    EXPECT_EQ(chunks[0].bytes.size(), 9u);
  }
}

// ---- gear pump controller -------------------------------------------------

TEST(PumpController, AnswersCommandsByteExact) {
  Bench b;
  b.attach<PumpController>(9600);
  struct Case {
    const char *request;
    const char *answer;
  } cases[] = {
      {"SOR0\r", ""},
      {"GN\r", "0\r\n"},
      {"GRC\r", "0\r\n"},
      {" v 1 2 0 \r", ""}, // blanks and case do not matter
      {"GV\r", "120\r\n"},
      {"1GV\r", "120\r\n"}, // its own node number in front
      {"2GV\r", ""},        // another drive's
      {"2V500\r", ""},
      {"v-40\r", ""},
      {"gv\r", "-40\r\n"},
      // Answer mode 0: no confirmations, no error texts.
      {"XYZ\r", ""},
      {"V12x\r", ""},
      {"EEPSAV\r", "EEPROM writing done\r\n"}, // always confirmed
      {"ANSW1\r", ""},
      {"V10\r", ""},
      {"ANSW2\r", "OK\r\n"},
      {"V10\r", "OK\r\n"},
      {"1V10\r", "OK\r\n"},
      {"XYZ\r", "Unknown command\r\n"},
      {"Vabc\r", "Unknown command\r\n"}, // the letters make the name
      {"V12x\r", "Invalid parameter\r\n"},
      {"V\r", "Invalid parameter\r\n"},
      {"V99999\r", "Invalid parameter\r\n"},
      {"GN5\r", "Invalid parameter\r\n"},
      {"ANSW3\r", "Invalid parameter\r\n"},
      {"SAVE\r", "EEPROM writing done\r\n"},
      {"GV\r", "10\r\n"},
      {"ANSW0\r", ""}, // off before it could confirm
      {"XYZ\r", ""},
      {"\r", ""},
  };
  Micros t = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(ask(*b.port, c.request, t), c.answer) << c.request;
    t += millis(200);
  }
}

TEST(PumpController, SpeedFollowsTheCommandWithFiniteAcceleration) {
  Bench b(false);
  b.attach<PumpController>(9600);
  auto speedAt = [&](Micros t) {
    return std::stoi(ask(*b.port, "GN\r", t, millis(50)));
  };
  ask(*b.port, "V500\r", 0);
  EXPECT_NEAR(speedAt(seconds(1)), Plant::Acceleration * 1, 3);
  EXPECT_EQ(speedAt(seconds(3)), 500);
  // Backwards through zero at the same rate.
  ask(*b.port, "V-300\r", seconds(3.1));
  EXPECT_NEAR(speedAt(seconds(5.1)), 500 - 2 * Plant::Acceleration, 3);
  EXPECT_EQ(speedAt(seconds(8)), -300);
  EXPECT_LT(std::stoi(ask(*b.port, "GRC\r", seconds(8.1))), 0);
}

TEST(PumpController, SpeedAndCurrentOfOnePollArriveTogether) {
  // The station sends both questions at once and expects both answers in
  // one receive event, speed first.
  Bench b(false);
  b.attach<PumpController>(9600);
  ask(*b.port, "V300\r", 0);
  b.port->take(seconds(3));
  b.port->receive("GN\rGRC\r", seconds(3));
  const auto chunks = runUntil(*b.port, seconds(3.1));
  ASSERT_EQ(chunks.size(), 1u);
  const std::string &text = chunks[0].bytes;
  ASSERT_EQ(text.rfind("300\r\n", 0), 0u) << text;
  const int current = std::stoi(text.substr(5));
  EXPECT_GT(current, 50);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(PumpController, AnotherSetpointSourceOrDisabledDriveStopsThePump) {
  Bench b(false);
  b.attach<PumpController>(9600);
  ask(*b.port, "SOR1\rV200\r", 0);
  EXPECT_EQ(ask(*b.port, "GN\r", seconds(2)), "0\r\n");
  ask(*b.port, "SOR0\r", seconds(2));
  EXPECT_EQ(ask(*b.port, "GN\r", seconds(4)), "200\r\n");
  ask(*b.port, "DI\r", seconds(4));
  EXPECT_EQ(ask(*b.port, "GN\r", seconds(6)), "0\r\n");
  ask(*b.port, "EN\r", seconds(6));
  EXPECT_EQ(ask(*b.port, "GN\r", seconds(8)), "200\r\n");
}

// ---- Coriolis flow meter --------------------------------------------------

TEST(FlowMeter, AnswersTheStationsReadWithTheMeasureAtCharacters12To15) {
  Bench b;
  b.attach<FlowMeter>(38400);
  const std::string request = ":06800401220120\r\n";
  struct Case {
    double percent;
    const char *digits;
  } cases[] = {
      {50.0, "3E80"},   // 16000
      {100.0, "7D00"},  // 32000
      {-10.0, "F380"},  // 65536 - 3200
      {200.0, "A3D6"},  // held at 41942, the highest the meter shows
      {-100.0, "A3D7"}, // held at -23593
      {0.05, "0000"},   // below the low-flow cut-off
  };
  Micros t = 0;
  for (const Case &c : cases) {
    b.plant->state().meterFlow = FlowMeter::FullScaleMgPerS * c.percent / 100;
    const std::string answer = ask(*b.port, request, t);
    EXPECT_EQ(answer, std::string(":0680020122") + c.digits + "\r\n")
        << c.percent;
    EXPECT_EQ(answer.substr(11, 4), c.digits); // characters 12 to 15
    t += millis(100);
  }
}

TEST(FlowMeter, StatusAnswersWritesAndTheLinksErrorMessages) {
  Bench b;
  b.attach<FlowMeter>(38400);
  struct Case {
    const char *request;
    const char *answer;
  } cases[] = {
      {":06030401220120\r\n", ":06030201220000\r\n"}, // its own node
      {":06800401220220\r\n", ":0480000305\r\n"},     // process 2
      {":06800401220125\r\n", ":0480000406\r\n"},     // parameter 5
      {":06800401220100\r\n", ":0480000506\r\n"},     // read as a char
      // A setpoint write with status: accepted, status 00, the index at
      // the end of the message; read back.
      {":06800101213E80\r\n", ":0480000005\r\n"},
      {":06800401210121\r\n", ":06800201213E80\r\n"},
      {":06800201210000\r\n", ""}, // a write without status answer
      {":06800401210121\r\n", ":06800201210000\r\n"},
      {":06800101207D00\r\n", ":0480000D04\r\n"}, // measure: read-only
      {":0680010121FFFF\r\n", ":0480000605\r\n"}, // above 100 %
      {":06800101250000\r\n", ":0480000404\r\n"}, // no such parameter
      {":06800701220120\r\n", ":0480000202\r\n"}, // no such command
      // What the link cannot take apart.
      {":05800401220120\r\n", ":0103\r\n"}, // length byte wrong
      {":068004012201\r\n", ":0103\r\n"},   // cut short
      {":0680040122012\r\n", ":0104\r\n"},  // an odd number of digits
      {":0680040122012G\r\n", ":0104\r\n"}, // not a hex digit
      {":06050401220120\r\n", ""},          // another node
      {"06800401220120\r\n", ""},           // no start character
  };
  Micros t = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(ask(*b.port, c.request, t), c.answer) << c.request;
    t += millis(100);
  }
}

TEST(FlowMeter, JunkBeforeTheStartCharacterIsIgnored) {
  Bench b;
  b.attach<FlowMeter>(38400);
  EXPECT_EQ(ask(*b.port, "\x05xx:06800401220120\r\n", 0),
            ":06800201220000\r\n");
}

// ---- pressure board --------------------------------------------------------

TEST(PressureBoard, SendsSixFieldLinesUnaskedFiveTimesASecond) {
  Bench b;
  b.plant->state().pressure = 9.25;
  b.attach<PressureBoard>(19200);
  const auto chunks = runUntil(*b.port, seconds(2.1));
  ASSERT_EQ(chunks.size(), 10u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::string &line = chunks[i].bytes;
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    const auto f = fields(line.substr(0, line.size() - 2));
    ASSERT_GE(f.size(), 6u) << line;
    // The station's calibration of field 1 gives the system pressure.
    const double bar = plainNumber(f[1]) * PressureBoard::BarPerVolt -
                       PressureBoard::BarOffset;
    EXPECT_NEAR(bar, 9.25, 0.0002 * PressureBoard::BarPerVolt);
    EXPECT_EQ(f[5], std::to_string(i));
    if (i > 0) { // steady, but for the odd byte of a longer line
      EXPECT_NEAR(chunks[i].at - chunks[i - 1].at, PressureBoard::Period,
                  millis(2));
    }
  }
}

// ---- balance ---------------------------------------------------------------

TEST(Balance, LineLayoutHasValueFromPosition3AndMarkerAt14) {
  const std::string stable = Balance::lineFor(-12.345, true);
  EXPECT_EQ(stable, "     -12.345 g\r\n");
  EXPECT_EQ(stable.substr(2, 12), "   -12.345 g"); // positions 3 to 14
  EXPECT_EQ(stable[13], 'g');
  EXPECT_EQ(Balance::lineFor(-12.345, false), "     -12.345  \r\n");
  EXPECT_EQ(Balance::lineFor(-0.0004, true), "       0.000 g\r\n");
  EXPECT_EQ(Balance::lineFor(1234.5, true), "    1234.500 g\r\n");
}

TEST(Balance, ReadsZeroAtRestAndTaresOnT) {
  Bench b(false);
  b.attach<Balance>(19200);
  auto lines = runUntil(*b.port, seconds(2.1));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.back().bytes, "       0.000 g\r\n");
  EXPECT_EQ(lines.front().bytes[13], ' '); // not yet settled after switch-on

  b.plant->state().vesselContents -= 100; // a sample taken out
  lines = runUntil(*b.port, seconds(4));
  EXPECT_EQ(lines.back().bytes, "    -100.000 g\r\n");
  b.port->receive("t\r", seconds(4));
  lines = runUntil(*b.port, seconds(6));
  ASSERT_GE(lines.size(), 2u);
  // The line sent as the tare came in still shows the mass; the next one
  // shows 0, not yet stable, as the reading has just jumped.
  EXPECT_EQ(lines[1].bytes, "       0.000  \r\n");
  EXPECT_EQ(lines.back().bytes, "       0.000 g\r\n");
}

// ---- TMCL stepper module ---------------------------------------------------

TEST(StepperModule, RepliesByteExact) {
  SimPort port(1, 9600, std::make_unique<StepperModule>(), 7);
  struct Case {
    const char *what;
    std::string frame;
    std::string reply; // empty: no reply
  } cases[] = {
      {"set axis parameter 4 to 200",
       bytes({0x01, 0x05, 0x04, 0x00, 0x00, 0x00, 0x00, 0xC8, 0xD2}),
       bytes({0x02, 0x01, 0x64, 0x05, 0x00, 0x00, 0x00, 0xC8, 0x34})},
      {"get axis parameter 4",
       bytes({0x01, 0x06, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B}),
       bytes({0x02, 0x01, 0x64, 0x06, 0x00, 0x00, 0x00, 0xC8, 0x35})},
      {"get axis parameter 5",
       bytes({0x01, 0x06, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}),
       bytes({0x02, 0x01, 0x64, 0x06, 0x00, 0x00, 0x00, 0x64, 0xD1})},
      {"get axis parameter 1",
       bytes({0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}),
       bytes({0x02, 0x01, 0x64, 0x06, 0x00, 0x00, 0x00, 0x00, 0x6D})},
      {"motor stop",
       bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}),
       bytes({0x02, 0x01, 0x64, 0x03, 0x00, 0x00, 0x00, 0x00, 0x6A})},
      {"move to position, absolute, -5",
       bytes({0x01, 0x04, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFB, 0xFD}),
       bytes({0x02, 0x01, 0x64, 0x04, 0xFF, 0xFF, 0xFF, 0xFB, 0x63})},
      {"wrong checksum",
       bytes({0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}),
       bytes({0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04})},
      {"unknown command 9",
       bytes({0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A}),
       bytes({0x02, 0x01, 0x02, 0x09, 0x00, 0x00, 0x00, 0x00, 0x0E})},
      {"get axis parameter 200 (no such type)",
       bytes({0x01, 0x06, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCF}),
       bytes({0x02, 0x01, 0x03, 0x06, 0x00, 0x00, 0x00, 0x00, 0x0C})},
      {"get axis parameter 6, the maximum current",
       bytes({0x01, 0x06, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D}),
       bytes({0x02, 0x01, 0x64, 0x06, 0x00, 0x00, 0x00, 0x80, 0xED})},
      {"set axis parameter 140 to 4, the microsteps",
       bytes({0x01, 0x05, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x96}),
       bytes({0x02, 0x01, 0x64, 0x05, 0x00, 0x00, 0x00, 0x04, 0x70})},
      {"get axis parameter 140",
       bytes({0x01, 0x06, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x93}),
       bytes({0x02, 0x01, 0x64, 0x06, 0x00, 0x00, 0x00, 0x04, 0x71})},
      {"set axis parameter 140 to 9, out of range",
       bytes({0x01, 0x05, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x09, 0x9B}),
       bytes({0x02, 0x01, 0x04, 0x05, 0x00, 0x00, 0x00, 0x09, 0x15})},
      {"set axis parameter 9, a switch: read-only",
       bytes({0x01, 0x05, 0x09, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10}),
       bytes({0x02, 0x01, 0x03, 0x05, 0x00, 0x00, 0x00, 0x01, 0x0C})},
      {"firmware version as text (no checksum)",
       bytes({0x01, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x89}),
       std::string("\x02") + "110V2.00"},
      {"firmware version as a number",
       bytes({0x01, 0x88, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A}),
       bytes({0x02, 0x01, 0x64, 0x88, 0x00, 0x6E, 0x02, 0x00, 0x5F})},
      {"move to a coordinate (not kept)",
       bytes({0x01, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}),
       bytes({0x02, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0A})},
      {"motor 1 of a one-motor module",
       bytes({0x01, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09}),
       bytes({0x02, 0x01, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00, 0x0D})},
      {"speed 3000, out of range",
       bytes({0x01, 0x05, 0x04, 0x00, 0x00, 0x00, 0x0B, 0xB8, 0xCD}),
       bytes({0x02, 0x01, 0x04, 0x05, 0x00, 0x00, 0x0B, 0xB8, 0xCF})},
      {"a frame for module 2",
       bytes({0x02, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}), ""},
  };
  Micros t = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(hex(ask(port, c.frame, t)), hex(c.reply)) << c.what;
    t += millis(200);
  }
}

TEST(StepperModule, FrameHelperBuildsTheChecksum) {
  EXPECT_EQ(hex(StepperModule::frame(1, 4, 0, 0, 230000)),
            "01 04 00 00 00 03 82 70 FA ");
  EXPECT_EQ(hex(StepperModule::frame(1, 4, 1, 0, 61)),
            "01 04 01 00 00 00 00 3D 43 ");
}

TEST(StepperModule, MovesOnARampAtTheSetSpeedAndAcceleration) {
  auto module = std::make_unique<StepperModule>();
  StepperModule &m = *module;
  SimPort port(1, 9600, std::move(module), 7);
  auto value = [](const std::string &reply) {
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(static_cast<unsigned char>(reply[4]))
         << 24) |
        (static_cast<unsigned char>(reply[5]) << 16) |
        (static_cast<unsigned char>(reply[6]) << 8) |
        static_cast<unsigned char>(reply[7]));
  };
  auto get = [&](int type, Micros t) {
    const std::string reply =
        ask(port, StepperModule::frame(1, 6, type, 0, 0), t);
    EXPECT_EQ(reply.size(), 9u);
    return reply.size() == 9 ? value(reply) : -1;
  };
  const double perUnit = StepperModule::StepsPerSecondPerUnit;
  auto accelFor = [&](int units) {
    return units * StepperModule::unitsPerSecondPerAccelUnit(3) * perUnit;
  };

  // Speed 100 (3041.962 steps/s), acceleration 10 with ramp divisor 7:
  // 0.65 s up to speed.
  ask(port, StepperModule::frame(1, 5, 4, 0, 100), 0);
  ask(port, StepperModule::frame(1, 5, 153, 0, 7), millis(20));
  ask(port, StepperModule::frame(1, 5, 5, 0, 10), millis(50));
  ask(port, StepperModule::frame(1, 4, 0, 0, 30420), millis(100));
  const Micros started = millis(100) + 9 * port.byteTime();
  const double a = accelFor(10) / 16, v = 100 * perUnit, rampS = v / a;
  EXPECT_NEAR(m.position(started + millis(300)), a * 0.09 / 2, 2);
  EXPECT_NEAR(m.speed(started + millis(300)), a * 0.3, a * 0.002);
  EXPECT_EQ(get(135, started + millis(300)), 10); // still accelerating
  EXPECT_EQ(get(8, seconds(1)), 0);
  EXPECT_NEAR(m.position(started + seconds(5)), v * (5 - rampS / 2), 2);
  EXPECT_EQ(get(3, seconds(6)), 100);
  EXPECT_EQ(get(135, seconds(6)), 0); // at speed
  // It slows down before the target and stops on it.
  const double total = 30420 / v + rampS;
  EXPECT_LT(m.speed(started + seconds(total - rampS / 2)), v * 0.75);
  EXPECT_EQ(get(1, started + seconds(total + 0.1)), 30420);
  EXPECT_EQ(get(8, seconds(12)), 1);
  EXPECT_EQ(get(3, seconds(12)), 0);

  // A move too short to reach the speed lands on its target all the same.
  ask(port, StepperModule::frame(1, 4, 1, 0, -100), seconds(13));
  EXPECT_EQ(get(1, seconds(14)), 30320);

  // Acceleration 0: no ramp, the set speed at once.
  ask(port, StepperModule::frame(1, 5, 5, 0, 0), seconds(15));
  ask(port, StepperModule::frame(1, 4, 1, 0, -3042), seconds(16));
  const Micros back = seconds(16) + 9 * port.byteTime();
  EXPECT_EQ(m.position(back + seconds(0.5)), 30320 - 1520);
  ask(port, StepperModule::frame(1, 5, 4, 0, 50), back + seconds(0.5));
  EXPECT_EQ(get(1, seconds(19)), 30320 - 3042);

  // A stop cuts a move short: the target is not reached.
  ask(port, StepperModule::frame(1, 5, 5, 0, 100), seconds(20));
  ask(port, StepperModule::frame(1, 4, 0, 0, 0), seconds(20));
  ask(port, StepperModule::frame(1, 3, 0, 0, 0), seconds(21));
  const std::int32_t stopped = get(1, seconds(22));
  EXPECT_GT(stopped, 27278 - 1600);
  EXPECT_LT(stopped, 27278 - 1400);
  EXPECT_EQ(get(1, seconds(30)), stopped);
  EXPECT_EQ(get(8, seconds(30)), 0);
}

TEST(StepperModule, FramesReadForTheLog) {
  EXPECT_EQ(
      StepperModule::describeCommand(StepperModule::frame(1, 4, 0, 0, 230000)),
      "[tmcl: address=1 command=4 name=move_to_position type=0 motor=0 "
      "value=230000 checksum=ok]");
  std::string bad = StepperModule::frame(1, 6, 1, 0, 0);
  bad[8] = 0;
  EXPECT_EQ(StepperModule::describeCommand(bad),
            "[tmcl: address=1 command=6 name=get_axis_parameter type=1 motor=0 "
            "value=0 checksum=bad]");
  EXPECT_EQ(StepperModule::describeReply(
                bytes({0x02, 0x01, 0x64, 0x04, 0xFF, 0xFF, 0xFF, 0xF6, 0x5B})),
            "[tmcl: reply_address=2 module=1 status=100 status_name=success "
            "command=4 name=move_to_position value=-10 checksum=bad]");
  EXPECT_EQ(StepperModule::describeReply(std::string("\x02") + "110V2.00"),
            "[tmcl: reply_address=2 version=110V2.00]");
  EXPECT_EQ(StepperModule::describeReply("short"), "");
}

TEST(StepperModule, APauseInsideAFrameStartsAFreshOne) {
  SimPort port(1, 9600, std::make_unique<StepperModule>(), 7);
  port.receive(std::string("\x01\x06", 2), 0); // a torn frame
  const std::string frame = StepperModule::frame(1, 6, 4, 0, 0);
  EXPECT_EQ(hex(ask(port, frame, millis(300))), "02 01 64 06 00 00 00 64 D1 ");
}

// ---- the plant -------------------------------------------------------------

TEST(Plant, PumpingDrawsTheBalanceDownAndFlowAndPressureFollow) {
  auto scenario = makeScenario("station", Exact);
  ASSERT_TRUE(scenario);
  SimPort &pump = *scenario->port(3);
  SimPort &meter = *scenario->port(4);
  SimPort &balance = *scenario->port(7);
  SimPort &board = *scenario->port(8);
  Plant &plant = *scenario->plant;

  auto lastLine = [](SimPort &p, Micros until) {
    const auto chunks = runUntil(p, until);
    return chunks.empty() ? std::string() : chunks.back().bytes;
  };
  auto pressure = [&](Micros t) {
    const auto f = fields(lastLine(board, t));
    return plainNumber(f.at(1)) * PressureBoard::BarPerVolt -
           PressureBoard::BarOffset;
  };
  auto meterCounts = [&](Micros t) {
    lastLine(meter, t);
    const std::string a = ask(meter, ":06800401220120\r\n", t);
    return std::stoi(a.substr(11, 4), nullptr, 16);
  };
  const double p0 = pressure(seconds(1));
  const double coupling0 = plant.state().temperature[Coupling];
  const double reactor0 = plant.state().temperature[Reactor];
  EXPECT_EQ(meterCounts(seconds(1)), 0);

  ask(pump, "V300\r", seconds(1));
  const double grams =
      plainNumber(lastLine(balance, seconds(61)).substr(2, 10));
  // 300 1/min at 60 mg per turn is 300 mg/s, from 1 s to the line sent at
  // 60.75 s, less half the 1.5 s it takes to get there.
  EXPECT_NEAR(grams, -0.300 * (60.75 - 1.0 - 0.75), 0.05);
  // The station's conversion of the count shows kg/h: 300 mg/s = 1.08.
  EXPECT_NEAR(meterCounts(seconds(61)) / 32000.0 * (200.0 / 60.0), 1.08, 0.002);
  EXPECT_NEAR(pressure(seconds(61)) - p0, Plant::PressurePerFlow * 300, 0.01);
  EXPECT_GT(plant.state().temperature[Reactor], reactor0 + 2);
  EXPECT_GT(plant.state().temperature[Coupling], coupling0 + 1);

  // Backwards the line runs back into the vessel, and no more than is in it.
  ask(pump, "V-300\r", seconds(61));
  const double back =
      plainNumber(lastLine(balance, seconds(301)).substr(2, 10));
  EXPECT_NEAR(back, 20.0, 0.05); // the 20 g the line held at the start
}

TEST(Plant, TheStationsRampReachesTheMinus200GramStop) {
  // The station steps the speed by 10 every 30 s and stops the ramp at
  // -200 g or at step 40.
  auto scenario = makeScenario("station", ModelSettings{42, true});
  SimPort &pump = *scenario->port(3);
  SimPort &balance = *scenario->port(7);
  int stoppedAt = 0;
  for (int step = 1; step < 40 && !stoppedAt; ++step) {
    const Micros tick = seconds(30.0 * step);
    const auto lines = runUntil(balance, tick);
    const double mass = plainNumber(lines.back().bytes.substr(2, 12));
    if (mass <= -200)
      stoppedAt = step;
    else
      ask(pump, "V" + std::to_string(10 * step) + "\r", tick);
  }
  EXPECT_GE(stoppedAt, 30);
  EXPECT_LT(stoppedAt, 40);
}

// A cold alkylation run: at rest the reactor and the coolant circuit are
// below 0 °C, the feed at room temperature; the cryostat's bath moves to a
// new setpoint at 2 K a minute and the coolant follows it.
TEST(Plant, TheColdRunStartsBelowZeroAndTheCryostatMovesAtItsRate) {
  Plant plant(Exact);
  const PlantState &s = plant.state();
  for (int c : {ReactorWall, Reactor, CoolantIn, CoolantOut})
    EXPECT_LT(s.temperature[c], -5) << c;
  EXPECT_GT(s.temperature[Feed], 15);
  plant.state().coolantSetpoint = 2;
  plant.advanceTo(seconds(60));
  EXPECT_NEAR(s.bath, DefaultCoolant + 2, 1e-6);
  plant.advanceTo(seconds(600));
  EXPECT_DOUBLE_EQ(s.bath, 2);
  EXPECT_GT(s.coolant, DefaultCoolant + 3);
  EXPECT_GT(s.temperature[CoolantIn], DefaultCoolant + 3);
}

TEST(Plant, TheSameSeedRepeatsARunAndAnotherSeedDoesNot) {
  auto trace = [](std::uint64_t seed) {
    auto s = makeScenario("station", ModelSettings{seed, true});
    std::string all;
    ask(*s->port(3), "V200\r", 0);
    for (int k = 0; k < 20; ++k) {
      const Micros t = millis(500) * k;
      all += ask(*s->port(1), "#02" + std::to_string(k % 8) + "\r", t);
      all += ask(*s->port(3), "GN\rGRC\r", t + millis(50));
      all += ask(*s->port(4), ":06800401220120\r\n", t + millis(150));
    }
    return all + joined(runUntil(*s->port(7), seconds(10))) +
           joined(runUntil(*s->port(8), seconds(10)));
  };
  EXPECT_EQ(trace(5), trace(5));
  EXPECT_NE(trace(5), trace(6));
}

TEST(Scenario, PortsBaudRatesAndUnknownNames) {
  auto station = makeScenario("station", Exact);
  ASSERT_TRUE(station);
  std::vector<std::pair<int, int>> ports;
  for (const auto &p : station->ports)
    ports.push_back({p->number(), p->baud()});
  EXPECT_EQ(ports,
            (std::vector<std::pair<int, int>>{
                {1, 9600}, {3, 9600}, {4, 38400}, {7, 19200}, {8, 19200}}));
  auto syringe = makeScenario("syringe", Exact);
  ASSERT_TRUE(syringe);
  ASSERT_EQ(syringe->ports.size(), 1u);
  EXPECT_EQ(syringe->ports[0]->number(), 1);
  EXPECT_EQ(syringe->ports[0]->baud(), 9600);
  EXPECT_FALSE(makeScenario("reactor", Exact));
}
