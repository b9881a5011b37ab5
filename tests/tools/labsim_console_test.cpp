// The trainer's console and scripts on simulated ports, the answers and
// notes they make the instruments give, and the log's machine-readable
// notes of values, faults and state.
#include "labsim_test_support.h"
#include "skiprule.h"
#include "tools/labsim/annotate.h"
#include "tools/labsim/console.h"
#include "tools/labsim/instruments.h"
#include "tools/labsim/scenario.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>

using namespace labsim;
using namespace labsim::test;

namespace {

const ModelSettings Exact{1, false};

struct Station {
  Scenario s = *makeScenario("station", Exact);
  Console console{s, {}};
  SimPort &port(int n) { return *s.port(n); }
  Console::Result run(const std::string &line, Micros at = 0) {
    return console.execute(line, at);
  }
  std::string ack(const std::string &line, Micros at = 0) {
    const Console::Result r = run(line, at);
    EXPECT_EQ(r.lines.size(), 1u) << line;
    return r.lines.empty() ? "" : r.lines[0];
  }
};

// The chunks due on a port between two times, with their notes.
std::vector<Chunk> chunksBetween(SimPort &p, Micros from, Micros to) {
  p.take(from);
  return runUntil(p, to);
}

} // namespace

TEST(Console, EveryCommandIsAcknowledgedInOneLine) {
  Station st;
  struct Case {
    const char *command;
    const char *ack;
  } cases[] = {
      {"pull 3", "COM3 cable out until plug 3"},
      {"pull COM3", "COM3 cable is already out"},
      {"plug 3", "COM3 cable plugged in"},
      {"silence 4,8", "COM4,COM8 silent"},
      {"unsilence all", "COM1,COM3,COM4,COM7,COM8 answer again"},
      {"garbage 1 2.5", "COM1 junk bytes 2.5 a second"},
      {"garbage 1 off", "COM1 junk bytes off"},
      {"junk 7 0.5", "COM7 junk lines 0.5 a second"},
      {"stall 3 4 900", "COM3 hold every 4. answer 900 ms"},
      {"stall 3 off", "COM3 stall off"},
      {"split 4 random", "COM4 split random"},
      {"split 4 off", "COM4 split off"},
      {"invalid 1", "COM1 the next 1 request(s) arrive spoilt (channel)"},
      {"invalid 4 odd 3", "COM4 the next 3 request(s) arrive spoilt (odd)"},
      {"invalid 3 on", "COM3 every request arrives spoilt (command)"},
      {"invalid 3 off", "COM3 requests arrive whole again"},
      {"feed 1200", "feed 1200 g, on the balance 2050 g gross"},
      {"temp 2 +15", "temperature 2 reads 15 °C off"},
      {"drift 0.5", "pressure drifts 0.5 bar a minute"},
      {"drift 0", "pressure drift stopped"},
      {"overload 7", "COM7 balance shows overload"},
      {"underload", "COM7 balance shows underload"},
      {"error 7 54", "COM7 balance shows Err 54"},
      {"normal 7", "COM7 balance shows the load again"},
      {"shake on", "COM7 balance shaken: unstable"},
      {"answer-mode 2", "pump answer mode 2: OK and error texts"},
      {"coolant -20", "cryostat set to -20 °C, bath at -8 °C"},
      {"tc 3 broken", "thermocouple 3 broken, reads +9999"},
      {"tc 4 under", "thermocouple 4 under_range, reads -0000"},
      {"tc all ok", "thermocouple all ok, reads its temperature"},
      {"power 3 off", "COM3 switched off"},
      {"power 3,7 on", "COM3,COM7 switched on, booting"},
      {"quit", "ending labsim"},
  };
  for (const Case &c : cases) {
    const Console::Result r = st.run(c.command);
    EXPECT_TRUE(r.ok) << c.command;
    ASSERT_EQ(r.lines.size(), 1u) << c.command;
    EXPECT_EQ(r.lines[0], c.ack) << c.command;
  }
  EXPECT_TRUE(st.run("quit").quit);
  EXPECT_FALSE(st.port(3).faults().silent);
  EXPECT_DOUBLE_EQ(st.s.plant->state().sensorOffset[2], 15);
}

TEST(Console, WrongCommandsSayWhatTheyNeed) {
  Station st;
  struct Case {
    const char *command;
    const char *error;
  } cases[] = {
      {"frobnicate", "error: unknown command \"frobnicate\" (help lists them)"},
      {"pull 5", "error: pull needs a port of this scenario (1, 3, 4, 7, 8), "
                 "not \"5\""},
      {"overload 3", "error: COM3 is no balance; the balance is COM7"},
      {"invalid 8", "error: COM8 pressure board takes no requests to spoil"},
      {"invalid 4 checksum",
       "error: invalid COM4 knows length, odd, digit, node; and N, on or off"},
      {"temp 9 1", "error: temp needs a channel 0-7 or all, and the °C to add"},
      {"garbage 3 -1", "error: garbage needs a rate above 0 a second, or off"},
      {"answer-mode 5", "error: answer-mode needs 0, 1 or 2"},
      {"coolant -50",
       "error: coolant needs the cryostat's setpoint, -40 to 40 °C"},
      {"tc 2 melted", "error: tc needs a channel 0-7 or all, and broken, "
                      "over, under or ok"},
      {"power 3", "error: power needs PORTS and on or off"},
  };
  for (const Case &c : cases) {
    const Console::Result r = st.run(c.command);
    EXPECT_FALSE(r.ok) << c.command;
    ASSERT_EQ(r.lines.size(), 1u) << c.command;
    EXPECT_EQ(r.lines[0], c.error) << c.command;
  }
  // Nothing for an empty line or a comment.
  EXPECT_TRUE(st.run("   ").lines.empty());
  EXPECT_TRUE(st.run("# a note").lines.empty());
}

TEST(Console, StatusShowsThePlantAndEveryPort) {
  Station st;
  st.run("silence 4");
  st.run("pull 3");
  const Console::Result r = st.run("status", seconds(1));
  ASSERT_EQ(r.lines.size(), 6u);
  EXPECT_EQ(r.lines[0].rfind("plant [state: setpoint=0 speed=0 current=0 "
                             "feed=1500 gross=2350 ",
                             0),
            0u)
      << r.lines[0];
  EXPECT_EQ(r.lines[2].rfind("COM3 gear pump controller [port: cable=out ", 0),
            0u)
      << r.lines[2];
  EXPECT_NE(r.lines[2].find("[state: node=1 answer_mode=0 "),
            std::string::npos);
  EXPECT_NE(r.lines[3].find("silent=1"), std::string::npos) << r.lines[3];
  EXPECT_NE(
      r.lines[4].find("[state: zero=2350 net=0 display=normal shaking=0]"),
      std::string::npos)
      << r.lines[4];
}

TEST(Console, TheInstrumentsAnswerWhatTheTrainerAskedFor) {
  Station st;
  // The scanner: a spoilt channel draws ?02 once, then the values again.
  st.run("invalid 1");
  EXPECT_EQ(ask(st.port(1), "#021\r", 0), "?02\r");
  EXPECT_EQ(ask(st.port(1), "#021\r", millis(100)).substr(0, 2), ">+");
  st.run("invalid 1 address", millis(200));
  EXPECT_EQ(ask(st.port(1), "#021\r", millis(200)), "");
  // A temperature offset shows in the reading at once.
  const std::string before = ask(st.port(1), "#022\r", millis(300));
  st.run("temp 2 12.5", millis(400));
  const std::string after = ask(st.port(1), "#022\r", millis(400));
  EXPECT_NEAR(plainNumber(after.substr(1)) - plainNumber(before.substr(1)),
              12.5, 0.11);

  // The pump: errors only once the answer mode asks for them.
  st.run("invalid 3", millis(500));
  EXPECT_EQ(ask(st.port(3), "GN\r", millis(500)), "");
  st.run("answer-mode 2", millis(600));
  st.run("invalid 3 parameter", millis(600));
  EXPECT_EQ(ask(st.port(3), "GN\r", millis(600)), "Invalid parameter\r\n");
  st.run("invalid 3", millis(700));
  EXPECT_EQ(ask(st.port(3), "GN\r", millis(700)), "Unknown command\r\n");
  st.run("invalid 3 node", millis(800));
  EXPECT_EQ(ask(st.port(3), "GN\r", millis(800)), "");
  EXPECT_EQ(ask(st.port(3), "GN\r", millis(900)), "0\r\n");

  // The flow meter: each of the link's error messages.
  const std::string read = ":06800401220120\r\n";
  struct Case {
    const char *kind;
    const char *answer;
  } meter[] = {{"length", ":0103\r\n"},
               {"odd", ":0104\r\n"},
               {"digit", ":0104\r\n"},
               {"node", ""}};
  Micros t = seconds(1);
  for (const Case &c : meter) {
    st.run(std::string("invalid 4 ") + c.kind, t);
    EXPECT_EQ(ask(st.port(4), read, t), c.answer) << c.kind;
    t += millis(100);
  }
  EXPECT_EQ(ask(st.port(4), read, t), ":06800201220000\r\n");

  // The balance: its special lines instead of the mass, then the mass.
  auto lastLine = [&](Micros until) {
    const auto chunks = runUntil(st.port(7), until);
    return chunks.empty() ? std::string() : chunks.back().bytes;
  };
  st.run("overload", seconds(3));
  EXPECT_EQ(lastLine(seconds(4)), "      H       \r\n");
  st.run("underload 7", seconds(4));
  EXPECT_EQ(lastLine(seconds(5)), "      L       \r\n");
  st.run("error 7 54", seconds(5));
  EXPECT_EQ(lastLine(seconds(6)), "   Err  54    \r\n");
  st.run("normal", seconds(6));
  EXPECT_EQ(lastLine(seconds(8)), "       0.000 g\r\n");
  // More feed than the balance carries: overload by itself.
  st.run("feed 3400", seconds(8));
  EXPECT_EQ(lastLine(seconds(9)), "      H       \r\n");
  st.port(7).receive("t\r", seconds(9)); // no tare while out of range
  st.run("feed 1500", seconds(9.5));
  EXPECT_EQ(lastLine(seconds(11)), "       0.000 g\r\n");
  // Knocks on the bench keep every line unstable (once the last second
  // holds more than one knock).
  st.run("shake on", seconds(11));
  for (const Chunk &c : chunksBetween(st.port(7), seconds(11.6), seconds(13)))
    EXPECT_EQ(c.bytes[13], ' ') << c.bytes;
  // A pressure drift raises the system pressure by its rate.
  const double p0 = st.s.plant->state().pressure;
  st.run("drift 6", seconds(13));
  st.s.plant->advanceTo(seconds(23));
  EXPECT_NEAR(st.s.plant->state().pressure - p0, 1.0, 0.05);
}

TEST(Console, TheStepperModulesSpoiltFramesGetItsStatusCodes) {
  Scenario s = *makeScenario("syringe", Exact);
  Console console{s, {}};
  SimPort &p = *s.port(1);
  const std::string frame = StepperModule::frame(1, 6, 1, 0, 0);
  struct Case {
    const char *kind;
    int status;
  } cases[] = {{"checksum", 1}, {"command", 2}, {"type", 3}};
  Micros t = 0;
  for (const Case &c : cases) {
    console.execute(std::string("invalid 1 ") + c.kind, t);
    const std::string reply = ask(p, frame, t);
    ASSERT_EQ(reply.size(), 9u) << c.kind;
    EXPECT_EQ(static_cast<unsigned char>(reply[2]), c.status) << c.kind;
    t += millis(200);
  }
  EXPECT_EQ(static_cast<unsigned char>(ask(p, frame, t)[2]), 100);
  EXPECT_FALSE(console.execute("overload", t).ok);
}

TEST(Script, TimesAreAbsoluteOrAfterTheLineBefore) {
  std::string error;
  const auto steps = parseScript("# lesson 3\n"
                                 "2 pull 3\n"
                                 "+1.5 plug 3   # back\n"
                                 "\n"
                                 "10 overload 7\r\n",
                                 error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].at, seconds(2));
  EXPECT_EQ(steps[0].command, "pull 3");
  EXPECT_EQ(steps[1].at, seconds(3.5));
  EXPECT_EQ(steps[1].command, "plug 3");
  EXPECT_EQ(steps[1].line, 3);
  EXPECT_EQ(steps[2].at, seconds(10));
  EXPECT_EQ(steps[2].command, "overload 7");
}

// A script that cannot be carried out as written is refused whole, with
// its line and what is wrong there.
TEST(Script, RefusesALineItCannotCarryOutWithItsNumberAndReason) {
  using namespace std::string_literals;
  struct Case {
    std::string script, error;
  } cases[] = {
      {"5 pull 3\n2 plug 3\n",
       "line 2: goes back in time; the lines must be in order"},
      {"soon pull 3\n", "line 1: needs SECONDS (or +SECONDS) and a command"},
      {"1 pull 3\n", ""},
      {"1 pull 3\0\n"s, "line 1: holds a NUL byte; a script is text"},
      {"# note\n1 pull 3 # \0 in a note\n"s,
       "line 2: holds a NUL byte; a script is text"},
      {"1 pull\x1b[2J 3\n",
       "line 1: holds the control character 0x1B; a script is text"},
      {"1 pull 3\n\n1e308 plug 3\n",
       "line 3: 1e308 s is later than labsim can count (at most 9e12 s)"},
      {"99999999999999999999 pull 3\n",
       "line 1: 99999999999999999999 s is later than labsim can count (at "
       "most 9e12 s)"},
      {"9e12 pull 3\n", ""},
      {"9e12 pull 3\n+1 plug 3\n",
       "line 2: +1 s is later than labsim can count (at most 9e12 s)"},
      {"1e308 pull 3\n2 plug 3\n",
       "line 1: 1e308 s is later than labsim can count (at most 9e12 s)"},
  };
  for (const Case &c : cases) {
    std::string error = "not set";
    const auto steps = parseScript(c.script, error);
    if (c.error.empty()) {
      EXPECT_FALSE(steps.empty()) << c.script;
      EXPECT_EQ(error, "not set") << c.script;
    } else {
      EXPECT_TRUE(steps.empty()) << c.script;
      EXPECT_EQ(error, c.error) << c.script;
    }
  }
  std::string error;
  const auto latest = parseScript("9e12 pull 3\n", error);
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0].at, Micros(9'000'000'000'000'000'000));
}

// ---- the notes of the log
// ----------------------------------------------------

TEST(Notes, EveryAnswerCarriesTheValuesItStandsFor) {
  Scenario s = *makeScenario("station", Exact);
  s.plant->setFrozen(true);
  PlantState &st = s.plant->state();
  st.temperature[3] = 21.44;
  st.pumpSpeed = st.pumpSetpoint = 300;
  st.meterFlow = FlowMeter::FullScaleMgPerS / 2;
  auto noteOf = [](SimPort &p, const std::string &request, Micros at) {
    p.take(at);
    p.receive(request, at);
    const auto chunks = runUntil(p, at + millis(100));
    return chunks.empty() ? std::string() : chunks.back().note;
  };
  EXPECT_EQ(noteOf(*s.port(1), "#023\r", 0),
            "[value: channel=3 temperature=21.4]");
  EXPECT_EQ(noteOf(*s.port(1), "#028\r", millis(100)),
            "[value: answer=invalid]");
  EXPECT_EQ(noteOf(*s.port(3), "GN\rGRC\r", 0),
            "[value: speed=300] [value: current=103]");
  EXPECT_EQ(noteOf(*s.port(4), ":06800401220120\r\n", 0),
            "[value: measure=16000 percent=50 flow=1.666667]");
  EXPECT_EQ(noteOf(*s.port(4), ":06800101213E80\r\n", millis(100)),
            "[value: status=0 index=5]");
  EXPECT_EQ(noteOf(*s.port(4), ":068004\r\n", millis(200)), "[value: error=3]");
  // Unasked lines: the balance and the board.
  const auto balance = runUntil(*s.port(7), seconds(2));
  EXPECT_EQ(balance.back().note, "[value: mass=0 stable=1]");
  const auto board = runUntil(*s.port(8), millis(250));
  ASSERT_EQ(board.size(), 1u);
  const std::string head = "[value: differential=0.0002 pressure=";
  ASSERT_EQ(board[0].note.rfind(head, 0), 0u) << board[0].note;
  EXPECT_NEAR(plainNumber(board[0].note.substr(head.size())), 8.0, 0.001);
  // The stepper module's replies read as TMCL, the position as a value.
  Scenario syringe = *makeScenario("syringe", Exact);
  EXPECT_EQ(noteOf(*syringe.port(1), StepperModule::frame(1, 6, 1, 0, 0), 0),
            "[tmcl: reply_address=2 module=1 status=100 status_name=success "
            "command=6 name=get_axis_parameter value=0 checksum=ok] "
            "[value: position=0]");
}

TEST(Notes, UnansweredRequestsAndKeptBackAnswersAreEvents) {
  Scenario s = *makeScenario("station", Exact);
  SimPort &scanner = *s.port(1);
  scanner.receive("#030\r#02x\r", 0);
  runUntil(scanner, millis(100));
  std::vector<PortEvent> e = scanner.takeEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].text, "no answer to \"#030\\r\" [no answer: other address]");
  EXPECT_EQ(e[1].text, "no answer to \"#02x\\r\" [no answer: syntax error]");
  EXPECT_TRUE(scanner.takeEvents().empty());

  Faults f;
  f.silent = true;
  scanner.setFaults(f, millis(100));
  scanner.receive("#021\r", millis(100));
  runUntil(scanner, millis(200));
  e = scanner.takeEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].text.rfind("answer kept back \">+00", 0), 0u) << e[0].text;
  EXPECT_NE(e[0].text.find("[no answer: silent] [value: channel=1 "),
            std::string::npos)
      << e[0].text;

  // The pump's errors in answer mode 0, and an answer lost with the cable.
  SimPort &pump = *s.port(3);
  pump.receive("XYZ\r", 0);
  runUntil(pump, millis(50));
  e = pump.takeEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].text, "no answer to \"XYZ\\r\" [no answer: unknown_command "
                       "(error texts only with ANSW2)]");
  pump.receive("GN\r", millis(100));
  pump.take(millis(106)); // the answer is on its way
  pump.setConnected(false, millis(106));
  e = pump.takeEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].text, "answer lost \"0\\r\\n\" [no answer: cable out] "
                       "[value: speed=0]");
}

TEST(Notes, NumbersAreWrittenWithAPointWhateverTheLocale) {
  // A host process may have set a locale with a decimal comma; the
  // instruments' lines and the notes must not follow it.
  const char *german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  // CI generates the locale (scripts/deps.sh); there a missing one is a
  // fault of the machine, not a reason to check nothing.
  if (!german)
    CANNOT_RUN_HERE("de_DE.UTF-8 is not installed");
  EXPECT_EQ(Balance::lineFor(-12.345, true), "     -12.345 g\r\n");
  EXPECT_EQ(fixedText(0.5, 4), "0.5000");
  EXPECT_EQ(numberText(-0.0004, 3), "0");
  EXPECT_EQ(Note("value").add("mass", 1.25, 3).text(), "[value: mass=1.25]");
  Scenario s = *makeScenario("station", Exact);
  const auto board = runUntil(*s.port(8), millis(250));
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].bytes.find(','), std::string::npos) << board[0].bytes;
  EXPECT_EQ(board[0].note.find(','), std::string::npos) << board[0].note;
  std::setlocale(LC_ALL, "C");
}
