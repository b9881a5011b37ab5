// The command line: what each flag sets, and the messages for bad ones.
#include "tools/labsim/options.h"

#include <gtest/gtest.h>

using namespace labsim;

namespace {
ParsedOptions parse(std::vector<std::string> args) {
  return parseOptions(args);
}
} // namespace

TEST(Options, DefaultsAndPlainFlags) {
  const auto p = parse({});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.scenario, "station");
  EXPECT_FALSE(p.options.seed);
  EXPECT_FALSE(p.options.run);

  const auto q = parse(
      {"--scenario", "syringe", "--seed=42", "-v", "--runtime-dir", "/tmp/x"});
  ASSERT_EQ(q.error, "");
  EXPECT_EQ(q.options.scenario, "syringe");
  EXPECT_EQ(q.options.seed, 42u);
  EXPECT_TRUE(q.options.verbose);
  EXPECT_EQ(q.options.runtimeDir, "/tmp/x");
}

TEST(Options, RunTakesEverythingAfterItsSeparatorAsTheProgram) {
  auto p = parse({"--seed", "1", "run", "--", "sh", "-c", "echo $COM3", "--x"});
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.options.run);
  EXPECT_EQ(p.options.program,
            (std::vector<std::string>{"sh", "-c", "echo $COM3", "--x"}));
  p = parse({"run", "-v", "kalvostation"});
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.options.verbose);
  EXPECT_EQ(p.options.program, std::vector<std::string>{"kalvostation"});
}

TEST(Options, FaultsApplyToTheirPortsOnly) {
  const auto p = parse({"--split-bytes=3,COM4", "--garbage-bytes", "0.5",
                        "--garbage-lines=2@8", "--silent", "4", "--stall",
                        "5@3", "--stall-ms", "900", "--replug-every", "10@1",
                        "--replug-after=2.5", "--unplugged-ms", "300"});
  ASSERT_EQ(p.error, "");
  const Options &o = p.options;
  const Faults f3 = faultsFor(o, 3);
  EXPECT_TRUE(f3.splitBytes);
  EXPECT_DOUBLE_EQ(f3.garbageBytesPerSecond, 0.5);
  EXPECT_DOUBLE_EQ(f3.garbageLinesPerSecond, 0);
  EXPECT_FALSE(f3.silent);
  EXPECT_EQ(f3.stallEvery, 5);
  EXPECT_EQ(f3.stallFor, millis(900));
  const Faults f8 = faultsFor(o, 8);
  EXPECT_FALSE(f8.splitBytes);
  EXPECT_DOUBLE_EQ(f8.garbageLinesPerSecond, 2);
  EXPECT_EQ(f8.stallEvery, 0);
  EXPECT_TRUE(faultsFor(o, 4).silent);

  const ReplugPlan r1 = replugFor(o, 1);
  EXPECT_EQ(r1.every, seconds(10));
  EXPECT_EQ(r1.after, seconds(2.5));
  EXPECT_EQ(r1.down, millis(300));
  EXPECT_EQ(replugFor(o, 3).every, 0);
  EXPECT_TRUE(replugFor(o, 3).any());

  EXPECT_EQ(checkFaultPorts(o, {1, 3, 4, 7, 8}, "station"), "");
  EXPECT_EQ(checkFaultPorts(o, {1}, "syringe"),
            "labsim: port 3 is not part of the syringe scenario (ports 1)");
}

TEST(Options, BadLinesGetAMessageThatSaysWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--bogus"}, "labsim: unknown option --bogus (see labsim --help)"},
      {{"--seed"}, "labsim: --seed needs a whole number >= 0"},
      {{"--seed", "-3"},
       "labsim: --seed needs a whole number >= 0, not \"-3\""},
      {{"--garbage-bytes", "fast"},
       "labsim: --garbage-bytes needs a rate per second, optionally @PORTS "
       "(0.5 or 0.5@3,4), not \"fast\""},
      {{"--garbage-lines=0"},
       "labsim: --garbage-lines needs a rate per second, optionally @PORTS "
       "(0.2 or 0.2@8), not \"0\""},
      {{"--stall", "1.5"},
       "labsim: --stall needs a whole number N >= 1, optionally @PORTS (5 or "
       "5@3), not \"1.5\""},
      {{"--silent", "COM"},
       "labsim: --silent needs port numbers (4 or 3,4), "
       "not \"COM\""},
      {{"--replug-after", "5@"},
       "labsim: --replug-after needs seconds, optionally @PORTS (5 or 5@3), "
       "not \"5@\""},
      {{"--split-bytes=x"},
       "labsim: --split-bytes= needs port numbers (--split-bytes=3,4)"},
      {{"run"}, "labsim: run needs a program: labsim run -- PROGRAM [ARGS]"},
      {{"--", "sh"},
       "labsim: \"--\" belongs after \"run\": labsim run -- PROGRAM"},
      {{"kalvostation"},
       "labsim: unexpected \"kalvostation\"; to start a "
       "program: labsim run -- PROGRAM"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parse(c.args).error, c.message) << c.args[0];
}

TEST(Options, HelpNamesEveryFlag) {
  EXPECT_TRUE(parse({"--help"}).options.help);
  EXPECT_TRUE(parse({"--version"}).options.version);
  const std::string help = helpText();
  for (const char *flag :
       {"--scenario", "--seed", "--runtime-dir", "--verbose", "--help",
        "--version", "--split-bytes", "--garbage-bytes", "--garbage-lines",
        "--silent", "--stall ", "--stall-ms", "--replug-every",
        "--replug-after", "--unplugged-ms", "run -- PROGRAM"})
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

TEST(Options, ConsoleScriptStateLinesAndRandomSplits) {
  auto p = parse({});
  EXPECT_FALSE(p.options.console);
  EXPECT_FALSE(p.options.noConsole);
  EXPECT_EQ(p.options.script, "");
  EXPECT_DOUBLE_EQ(p.options.stateEvery, 5);
  EXPECT_EQ(p.options.pumpAnswerMode, 0);
  EXPECT_FALSE(faultsFor(p.options, 3).splitRandom);

  p = parse({"--console", "--script", "lesson.txt", "--state-every=0",
             "--pump-answer-mode", "2", "--split-random=4"});
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.options.console);
  EXPECT_EQ(p.options.script, "lesson.txt");
  EXPECT_DOUBLE_EQ(p.options.stateEvery, 0);
  EXPECT_EQ(p.options.pumpAnswerMode, 2);
  EXPECT_TRUE(faultsFor(p.options, 4).splitRandom);
  EXPECT_FALSE(faultsFor(p.options, 3).splitRandom);
  EXPECT_TRUE(faultsFor(parse({"--split-random"}).options, 7).splitRandom);
  EXPECT_TRUE(parse({"--no-console"}).options.noConsole);

  EXPECT_EQ(parse({"--pump-answer-mode", "3"}).error,
            "labsim: --pump-answer-mode needs 0, 1 or 2, not \"3\"");
  EXPECT_EQ(parse({"--split-random=x"}).error,
            "labsim: --split-random= needs port numbers (--split-random=3,4)");
  EXPECT_EQ(
      checkFaultPorts(parse({"--split-random=5"}).options, {1, 3}, "station"),
      "labsim: port 5 is not part of the station scenario (ports 1, 3)");
}
