// Faults injected on the line, and the line itself: bursts, pulled cables,
// floods.
#include "labsim_test_support.h"
#include "tools/labsim/annotate.h"
#include "tools/labsim/instruments.h"
#include "tools/labsim/linesettings.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace labsim;
using namespace labsim::test;

namespace {

const ModelSettings Exact{1, false};

struct Station {
  std::shared_ptr<Plant> plant = std::make_shared<Plant>(Exact);
  SimPort scanner{1, 9600, std::make_unique<TemperatureScanner>(plant, Exact),
                  11};
  SimPort pump{3, 9600, std::make_unique<PumpController>(plant, Exact), 13};
  SimPort balance{7, 19200, std::make_unique<Balance>(plant, Exact), 17};
  SimPort stepper{1, 9600, std::make_unique<StepperModule>(), 19};
};

// The station's scanner poll: one request every 100 ms for `duration`.
std::vector<Chunk> pollScanner(SimPort &port, Micros duration) {
  std::vector<Chunk> all;
  for (Micros t = 0; t < duration; t += millis(100)) {
    for (Chunk &c : runUntil(port, t))
      all.push_back(std::move(c));
    port.receive("#02" + std::to_string(t / millis(100) % 8) + "\r", t);
  }
  for (Chunk &c : runUntil(port, duration + seconds(3)))
    all.push_back(std::move(c));
  return all;
}

} // namespace

TEST(Faults, SplitBytesDeliversEveryByteOnItsOwnAtItsTime) {
  Station s;
  Faults f;
  f.splitBytes = true;
  s.scanner.setFaults(f, 0);
  s.scanner.receive("#020\r", 0);
  const auto chunks = runUntil(s.scanner, millis(100));
  ASSERT_EQ(chunks.size(), 9u);
  // The reactor wall of the cold plant at rest.
  EXPECT_EQ(joined(chunks), ">-0007.0\r");
  for (std::size_t i = 1; i < chunks.size(); ++i)
    EXPECT_EQ(chunks[i].at - chunks[i - 1].at, s.scanner.byteTime());
}

TEST(Faults, GarbageBytesLandInsideAnswersAtTheGivenRate) {
  Station s;
  Faults f;
  f.garbageBytesPerSecond = 2;
  s.scanner.setFaults(f, 0);
  const auto chunks = pollScanner(s.scanner, seconds(30));
  ASSERT_EQ(chunks.size(), 300u); // every answer still comes
  int spoilt = 0;
  std::size_t extra = 0;
  for (const Chunk &c : chunks) {
    if (c.bytes.size() != 9) {
      ++spoilt;
      extra += c.bytes.size() - 9;
    }
  }
  // About 60 insertions of 1 to 3 bytes in 30 s.
  EXPECT_GT(spoilt, 30);
  EXPECT_LT(spoilt, 90);
  EXPECT_GE(extra, static_cast<std::size_t>(spoilt));
  EXPECT_LE(extra, 3u * spoilt);
}

TEST(Faults, GarbageLinesEndLikeTheInstrumentsLines) {
  Station s;
  Faults f;
  f.garbageLinesPerSecond = 3;
  s.balance.setFaults(f, 0);
  const auto chunks = runUntil(s.balance, seconds(20.1));
  std::size_t lines = 0, junk = 0;
  const std::string all = joined(chunks);
  for (std::size_t at = 0, end;
       (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
    ++lines;
    const std::string line = all.substr(at, end - at);
    if (line.size() != 14 || line.substr(0, 2) != "  ")
      ++junk;
  }
  EXPECT_EQ(lines - junk, 80u); // the balance's own lines, 4 a second
  EXPECT_GT(junk, 35u);
  EXPECT_LT(junk, 90u);
}

TEST(Faults, GarbageForTheBinaryModuleIsABogusFrame) {
  Station s;
  Faults f;
  f.garbageLinesPerSecond = 5;
  s.stepper.setFaults(f, 0);
  const std::string all = joined(runUntil(s.stepper, seconds(4)));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.size() % 9, 0u);
}

TEST(Faults, ASilentInstrumentAnswersNothingButStillActs) {
  Station s;
  Faults f;
  f.silent = true;
  s.pump.setFaults(f, 0);
  EXPECT_EQ(ask(s.pump, "V300\rGN\r", 0), "");
  runUntil(s.pump, seconds(3));
  EXPECT_EQ(ask(s.pump, "GN\r", seconds(3)), "");
  s.plant->advanceTo(seconds(3));
  EXPECT_DOUBLE_EQ(s.plant->state().pumpSpeed, 300);
  s.pump.setFaults(Faults{}, seconds(4));
  EXPECT_EQ(ask(s.pump, "GN\r", seconds(4)), "300\r\n");
}

TEST(Faults, AStalledAnswerComesPastTheNextPollAndTheRestQueueBehind) {
  Station s;
  Faults f;
  f.stallEvery = 10;
  f.stallFor = millis(700);
  s.scanner.setFaults(f, 0);
  // When each answer (ended by its CR) reached the program.
  std::vector<Micros> answerAt;
  for (const Chunk &c : pollScanner(s.scanner, seconds(3)))
    for (char b : c.bytes)
      if (b == '\r')
        answerAt.push_back(c.at);
  ASSERT_EQ(answerAt.size(), 30u);
  for (int k = 0; k < 9; ++k)
    EXPECT_LT(answerAt[k] - millis(100) * k, millis(20)) << k;
  // The tenth, asked at 0.9 s, comes after the stall; the ones asked
  // meanwhile do not overtake it, they follow right behind.
  EXPECT_GE(answerAt[9], millis(900 + 700));
  for (int k = 10; k < 15; ++k)
    EXPECT_GE(answerAt[k], answerAt[k - 1]);
  EXPECT_GT(answerAt[10] - millis(1000), millis(500));
  // Then the line catches up at its baud rate.
  EXPECT_LT(answerAt[18] - millis(1800), millis(20));
}

TEST(Faults, APulledCableLosesWhatWasOnTheWayAndComesBack) {
  Station s;
  s.pump.receive("V200\rGN\r", 0);
  s.pump.take(millis(9)); // V200 done, the speed answer still on its way
  s.pump.setConnected(false, millis(9));
  EXPECT_TRUE(runUntil(s.pump, millis(100)).empty());
  s.pump.receive("GN\r", millis(100)); // nobody hears this
  EXPECT_TRUE(runUntil(s.pump, millis(200)).empty());
  s.pump.setConnected(true, millis(500));
  EXPECT_EQ(ask(s.pump, "GV\r", millis(500)), "200\r\n");

  // A command torn by the pull does not spoil the next one.
  s.pump.receive("GV", millis(600));
  s.pump.take(millis(610));
  s.pump.setConnected(false, millis(610));
  s.pump.setConnected(true, millis(700));
  EXPECT_EQ(ask(s.pump, "GN\r", seconds(2)), "200\r\n");

  // Unasked lines sent while the cable is out are lost, not kept for later.
  s.balance.setConnected(false, 0);
  EXPECT_TRUE(runUntil(s.balance, seconds(5)).empty());
  s.balance.setConnected(true, seconds(5));
  EXPECT_EQ(runUntil(s.balance, seconds(6.1)).size(), 4u);
}

TEST(Faults, AFloodStillReachesTheProgramInPiecesAndStaysBounded) {
  // More junk than the line can carry: the stream is handed over in pieces
  // as it goes, never faster than the baud rate, and the instrument drops
  // what its buffer cannot hold.
  Station s;
  Faults f;
  f.garbageLinesPerSecond = 2000;
  s.balance.setFaults(f, 0);
  const auto flood = runUntil(s.balance, seconds(20));
  ASSERT_FALSE(flood.empty());
  std::size_t total = 0;
  for (const Chunk &c : flood) {
    EXPECT_LT(c.bytes.size(), 100u);
    total += c.bytes.size();
  }
  const std::size_t capacity = 19200 / 10 * 20;
  EXPECT_LE(total, capacity);
  EXPECT_GT(total, capacity * 9 / 10);

  // Once the flood stops, the balance's own lines are through within the
  // buffer's worth of junk, not minutes later.
  s.balance.setFaults(Faults{}, seconds(20));
  Micros firstLine = 0;
  for (const Chunk &c : runUntil(s.balance, seconds(25)))
    if (!firstLine && c.bytes.find("       0.000 ") != std::string::npos)
      firstLine = c.at;
  EXPECT_GT(firstLine, seconds(20));
  EXPECT_LT(firstLine, seconds(22.6));
}

TEST(Line, AProgramWritingFasterThanTheBaudRateIsHeldBack) {
  Station s;
  EXPECT_TRUE(s.pump.wantsInput(0));
  s.pump.receive(std::string(100, ' '), 0); // 104 ms of bytes at 9600
  EXPECT_FALSE(s.pump.wantsInput(0));
  EXPECT_TRUE(s.pump.wantsInput(millis(60)));
}

TEST(Faults, GarbageOnAnIdlePortDoesNotPileUp) {
  // Many noise events while nobody polls: the next answer still carries
  // at most three junk bytes, as --help promises.
  Station s;
  Faults f;
  f.garbageBytesPerSecond = 20;
  s.scanner.setFaults(f, 0);
  runUntil(s.scanner, seconds(2.5));
  s.scanner.receive("#020\r", seconds(2.5));
  const auto chunks = runUntil(s.scanner, seconds(2.6));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_GE(chunks[0].bytes.size(), 10u);
  EXPECT_LE(chunks[0].bytes.size(), 12u);
  // The log says where the junk went and how much.
  const std::string n = chunks[0].note;
  const std::size_t at = n.find("[fault: garbage at=");
  ASSERT_NE(at, std::string::npos) << n;
  EXPECT_NE(
      n.find(" bytes=" + std::to_string(chunks[0].bytes.size() - 9) + "]"),
      std::string::npos)
      << n;
}

TEST(Faults, RandomSplitsCutAnswersIntoTwoToFourReadsAcrossLines) {
  Station s;
  Faults f;
  f.splitRandom = true;
  s.pump.setFaults(f, 0);
  s.scanner.setFaults(f, 0);
  // Single answers: 2 to 4 reads each, together the answer.
  std::map<std::size_t, int> reads;
  for (int k = 0; k < 60; ++k) {
    const Micros t = millis(100) * k;
    s.scanner.take(t);
    s.scanner.receive("#021\r", t);
    const auto chunks = runUntil(s.scanner, t + millis(90));
    ASSERT_EQ(joined(chunks).size(), 9u);
    ++reads[chunks.size()];
    for (const Chunk &c : chunks)
      EXPECT_NE(c.note.find("[fault: split]"), std::string::npos);
    // The value goes with the read that completes the answer.
    EXPECT_NE(chunks.back().note.find("[value: channel=1 "), std::string::npos);
  }
  EXPECT_EQ(reads.size(), 3u); // 2, 3 and 4 reads all occur
  EXPECT_TRUE(reads.count(2) && reads.count(3) && reads.count(4));

  // Two answers back to back: a read can hold the end of the first, its
  // CR LF, and the start of the second.
  bool across = false;
  for (int k = 0; k < 40 && !across; ++k) {
    const Micros t = seconds(10) + millis(200) * k;
    s.pump.take(t);
    s.pump.receive("GN\rGRC\r", t);
    const auto chunks = runUntil(s.pump, t + millis(150));
    EXPECT_EQ(joined(chunks), "0\r\n0\r\n");
    for (const Chunk &c : chunks) {
      const std::size_t lf = c.bytes.find('\n');
      across = across || (lf != std::string::npos && lf + 1 < c.bytes.size());
    }
  }
  EXPECT_TRUE(across);
}

TEST(Faults, HeldAnswersAndJunkLinesAreMarked) {
  Station s;
  Faults f;
  f.stallEvery = 1;
  f.stallFor = millis(300);
  s.scanner.setFaults(f, 0);
  s.scanner.receive("#020\r", 0);
  auto chunks = runUntil(s.scanner, millis(500));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].note, "[value: channel=0 temperature=-7] [held 300 ms]");

  Faults junk;
  junk.garbageLinesPerSecond = 50;
  s.stepper.setFaults(junk, 0);
  chunks = runUntil(s.stepper, millis(200));
  ASSERT_FALSE(chunks.empty());
  EXPECT_NE(chunks[0].note.find("[fault: junk line]"), std::string::npos);
}

// ---- power ------------------------------------------------------------------

// Off, the pump controller answers nothing and the motor runs down; on, it
// boots, then answers in the answer mode it has stored, at speed 0.
TEST(Power, ThePumpComesBackInItsPowerUpState) {
  Station s;
  EXPECT_EQ(ask(s.pump, "ANSW2\r", 0), "OK\r\n");
  EXPECT_EQ(ask(s.pump, "V500\r", millis(100)), "OK\r\n");
  s.plant->advanceTo(seconds(4));
  EXPECT_NEAR(s.plant->state().pumpSpeed, 500, 1e-6);
  s.pump.setPowered(false, seconds(4));
  EXPECT_EQ(ask(s.pump, "GN\r", seconds(4.1)), "");
  EXPECT_EQ(s.plant->state().pumpSetpoint, 0);
  s.pump.setPowered(true, seconds(7));
  EXPECT_TRUE(s.pump.booting(seconds(7.2)));
  EXPECT_EQ(ask(s.pump, "GN\r", seconds(7.2)), ""); // still booting
  EXPECT_EQ(ask(s.pump, "GN\r", seconds(8)), "0\r\n");
  EXPECT_EQ(ask(s.pump, "V500\r", seconds(8.2)), ""); // ANSW0 again
  EXPECT_EQ(ask(s.pump, "GV\r", seconds(8.4)), "500\r\n");
}

// The balance sends nothing while off and through its self-test, then
// zeroes itself and reads unstable for a while before it settles.
TEST(Power, TheBalanceZeroesItselfAndSettlesAfterPowerUp) {
  Station s;
  runUntil(s.balance, seconds(2));
  s.plant->state().vesselContents -= 100;
  const std::string before = joined(runUntil(s.balance, seconds(3.6)));
  EXPECT_EQ(before.substr(before.size() - 16), "    -100.000 g\r\n");
  s.balance.setPowered(false, seconds(3.6));
  EXPECT_TRUE(runUntil(s.balance, seconds(5)).empty());
  s.balance.setPowered(true, seconds(5));
  EXPECT_TRUE(runUntil(s.balance, seconds(7)).empty()); // self-test
  const auto warming = runUntil(s.balance, seconds(9.9));
  ASSERT_FALSE(warming.empty());
  for (const Chunk &c : warming)
    EXPECT_EQ(c.bytes, "       0.000  \r\n");
  const auto settled = runUntil(s.balance, seconds(11));
  ASSERT_FALSE(settled.empty());
  EXPECT_EQ(settled.back().bytes, "       0.000 g\r\n");
}

TEST(Power, TheStepperModuleForgetsItsPosition) {
  Station s;
  const std::string move = StepperModule::frame(1, 4, 0, 0, 1000);
  const std::string get = StepperModule::frame(1, 6, 1, 0, 0);
  ask(s.stepper, move, 0);
  runUntil(s.stepper, seconds(30));
  EXPECT_EQ(ask(s.stepper, get, seconds(30)),
            StepperModule::frame(2, 1, 100, 6, 1000));
  s.stepper.setPowered(false, seconds(31));
  s.stepper.setPowered(true, seconds(32));
  EXPECT_EQ(ask(s.stepper, get, seconds(33)),
            StepperModule::frame(2, 1, 100, 6, 0));
}

// ---- foreign bytes
// -----------------------------------------------------------

// Bytes that no program for the instrument sends are told apart from its
// own requests, wrong ones included: another station's scanner polls on
// the pump's, the flow meter's or the syringe module's line, anything at
// all on the pressure board's.
TEST(ForeignBytes, AreToldApartFromTheProgramsOwnRequests) {
  Station s;
  SimPort cori{4, 38400, std::make_unique<FlowMeter>(s.plant, Exact), 23};
  SimPort board{8, 19200, std::make_unique<PressureBoard>(s.plant, Exact), 29};
  const std::string goodFrame = StepperModule::frame(1, 6, 1, 0, 0);
  std::string badSum = goodFrame;
  badSum[8] = static_cast<char>(badSum[8] + 1);
  const struct {
    SimPort *port;
    std::string bytes;
    const char *foreign; // the log's text, or nothing for the program's own
  } cases[] = {
      {&s.scanner, "#020\r", nullptr},
      {&s.scanner, "#0A9\r", nullptr}, // wrong, but a command of its family
      {&s.scanner, "GN\r",
       "foreign bytes \"GN\\r\" [foreign: no command of "
       "the module starts so]"},
      {&s.pump, "V-300\r", nullptr},
      {&s.pump, "frobnicate\r", nullptr}, // a typo the operator may send
      {&s.pump, "#020\r",
       "foreign bytes \"#020\\r\" [foreign: a character no "
       "command of the controller has]"},
      {&cori, ":06800401220120\r\n", nullptr},
      {&cori, "#020\r",
       "foreign bytes \"#020\\r\" [foreign: outside a "
       "message]"},
      {&s.balance, "t\r", nullptr},
      {&s.balance, "#020\r",
       "foreign bytes \"#020\\r\" [foreign: a character "
       "no command of the balance has]"},
      {&board, "x\r\n",
       "foreign bytes \"x\\r\" [foreign: the board takes no "
       "commands]"},
      {&s.stepper, goodFrame, nullptr},
      {&s.stepper, badSum,
       "foreign bytes 01 06 01 00 00 00 00 00 09 "
       "[foreign: wrong checksum]"},
      {&s.stepper, "#020\r",
       "foreign bytes 23 30 32 30 0D [foreign: no "
       "whole frame]"},
  };
  Micros t = seconds(1);
  for (const auto &c : cases) {
    c.port->takeEvents();
    ask(*c.port, c.bytes, t, millis(300));
    std::string foreign;
    for (const PortEvent &e : c.port->takeEvents())
      if (e.text.rfind("foreign bytes", 0) == 0)
        foreign += e.text;
    EXPECT_EQ(foreign, c.foreign ? c.foreign : "") << printable(c.bytes);
    t += seconds(1);
  }
}

// ---- line settings
// -------------------------------------------------------------

TEST(LineSettings, AReceiverReadsTheBitsAtItsOwnSettings) {
  const Framing n9600{9600, 'n', 8, 1}, n19200{19200, 'n', 8, 1},
      n4800{4800, 'n', 8, 1}, e9600{9600, 'e', 8, 1}, n7{9600, 'n', 7, 1},
      two{9600, 'n', 8, 2};
  const ErrorRules check{true, false, false}, drop{true, true, false},
      mark{true, false, true};
  const std::string line = ">+0012.3\r";
  // Matching settings pass everything; a second stop bit changes nothing.
  EXPECT_EQ(reframe(line, n9600, n9600), line);
  EXPECT_EQ(reframe(line, n9600, two), line);
  // Twice as fast: 0xFF reads as 0xFE (the start bit's second half is the
  // lowest data bit); more bytes come out of a line than went in.
  EXPECT_EQ(reframe("\xFF", n9600, n19200), "\xFE");
  EXPECT_GT(reframe(line, n9600, n19200).size(), line.size());
  EXPECT_NE(reframe(line, n9600, n19200), line);
  // Half as fast: fewer bytes, none of them the text.
  EXPECT_LT(reframe(line, n9600, n4800).size(), line.size());
  // Even parity where none is sent: the data arrive, but "A" (two ones)
  // finds the stop bit where its parity bit should be 0.
  EXPECT_EQ(reframe("A", n9600, e9600), "A");
  EXPECT_EQ(reframe("A", n9600, e9600, check), std::string(1, '\0'));
  EXPECT_EQ(reframe("A", n9600, e9600, drop), "");
  EXPECT_EQ(reframe("A", n9600, e9600, mark), std::string("\xFF\x00"
                                                          "A",
                                                          3));
  EXPECT_EQ(reframe("C", n9600, e9600, check), "C"); // three ones: parity 1
  // Seven data bits: the eighth bit of each byte takes the stop bit's
  // place; ASCII has it 0, so every byte fails its framing.
  EXPECT_EQ(reframe("0", n9600, n7), "0");
  EXPECT_EQ(reframe("0", n9600, n7, check), std::string(1, '\0'));
  // The other way the stop bit is read as the eighth data bit.
  EXPECT_EQ(reframe("G", n7, n9600), "\xC7");
  EXPECT_EQ(reframe(line, n9600, {0, 'n', 8, 1}), "");
  EXPECT_EQ(n9600.text(), "9600,n,8,1");
  EXPECT_FALSE(n9600.garbles(two));
  EXPECT_TRUE(n9600.garbles(e9600));
}

// What labsim reads of the settings a program made on its side: a
// pseudo-terminal keeps no parity and always 8 bits, so these come from
// termios values made here.
TEST(LineSettings, TheProgramsTermiosIsReadAsItsFraming) {
  struct Case {
    speed_t speed;
    tcflag_t cflag, iflag;
    Framing framing;
    ErrorRules rules;
  } cases[] = {
      {B9600, CS8, 0, {9600, 'n', 8, 1}, {}},
      {B19200, CS7 | PARENB, INPCK, {19200, 'e', 7, 1}, {true, false, false}},
      {B9600,
       CS7 | PARENB | PARODD,
       INPCK | IGNPAR,
       {9600, 'o', 7, 1},
       {true, true, false}},
      {B9600,
       CS8 | PARENB | PARODD,
       INPCK | PARMRK,
       {9600, 'o', 8, 1},
       {true, false, true}},
      {B9600, CS8 | PARENB | PARODD | CMSPAR, 0, {9600, 'm', 8, 1}, {}},
      {B9600, CS8 | PARENB | CMSPAR, 0, {9600, 's', 8, 1}, {}},
      {B38400, CS6 | CSTOPB, 0, {38400, 'n', 6, 2}, {}},
      {B4800, CS5, 0, {4800, 'n', 5, 1}, {}},
      {B0, CS8, 0, {0, 'n', 8, 1}, {}},
  };
  for (const Case &c : cases) {
    termios t{};
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, c.speed);
    t.c_cflag =
        (t.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) | c.cflag;
    t.c_iflag = (t.c_iflag & ~(INPCK | IGNPAR | PARMRK)) | c.iflag;
    const LineSettings s = lineSettingsOf(t);
    EXPECT_EQ(s.framing.text(), c.framing.text());
    EXPECT_EQ(s.framing.stopBits, c.framing.stopBits) << c.framing.text();
    EXPECT_EQ(s.rules.check, c.rules.check) << c.framing.text();
    EXPECT_EQ(s.rules.ignore, c.rules.ignore) << c.framing.text();
    EXPECT_EQ(s.rules.mark, c.rules.mark) << c.framing.text();
  }
}

// A program at 7 data bits against the instrument's 8N1 takes the eighth
// bit (0 in ASCII) for its parity bit: even parity passes a byte with an
// even count of ones, odd parity one with an odd count; the other fails
// its check and is read as a NUL. Between two 7-bit sides of unlike
// parity every byte fails one of them.
TEST(LineSettings, EvenAndOddParityCheckTheirOwnCount) {
  const Framing n8{9600, 'n', 8, 1}, e7{9600, 'e', 7, 1}, o7{9600, 'o', 7, 1},
      e8{9600, 'e', 8, 1}, o8{9600, 'o', 8, 1};
  const ErrorRules check{true, false, false};
  struct Case {
    Framing from, to;
    const char *sent;
    std::string read;
  } cases[] = {
      {n8, e7, "A", "A"},                  // 0x41: two ones
      {n8, o7, "A", std::string(1, '\0')}, //
      {n8, e7, "C", std::string(1, '\0')}, // 0x43: three ones
      {n8, o7, "C", "C"},                  //
      {e7, e7, "AC", "AC"},                // the same settings: untouched
      {e7, o7, "A", std::string(1, '\0')},
      {o7, e7, "C", std::string(1, '\0')},
      {e8, o8, "A", std::string(1, '\0')},
      {o8, o8, "C", "C"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(reframe(c.sent, c.from, c.to, check), c.read)
        << c.sent << " sent " << c.from.text() << ", read " << c.to.text();
}
