// The command line every program shares, read before any application
// object exists: what ends the program at once (help, version, mistakes)
// and what lets it go on (its own options, Qt's window options).

#include "common/commandline.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

namespace {

lab::CommandLine::Outcome evaluate(const QStringList &args) {
  lab::CommandLine line(QStringLiteral("station"),
                        QStringLiteral("Watches the reactor."));
  return line.evaluate(args);
}

const char *const tryHelp = "Try 'station --help' for the options.\n";

} // namespace

TEST(CommandLine, MistakesEndWithExitCodeTwoAndSayWhatIsWrong) {
  struct Case {
    QStringList args;
    QString message;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=3"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-platform"}, "missing value after '-platform'"},
      {{"stray"}, "unexpected argument 'stray'"},
      // A mistake wins over --help: the user learns what was wrong.
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
  };
  for (const Case &c : cases) {
    const auto outcome = evaluate(c.args);
    EXPECT_EQ(outcome.exitCode, 2) << qPrintable(c.args.join(' '));
    EXPECT_EQ(outcome.err, "station: " + c.message + "\n" + tryHelp)
        << qPrintable(c.args.join(' '));
    EXPECT_TRUE(outcome.out.isEmpty());
  }
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithZero) {
  const auto help = evaluate({"-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith("Usage: station [options]\n"
                                  "Watches the reactor.\n"))
      << qPrintable(help.out);
  for (const char *option : {"--help", "--version", "-v, --verbose"})
    EXPECT_TRUE(help.out.contains(option)) << option;
  // Qt's window options are passed on, not offered.
  EXPECT_FALSE(help.out.contains("platform"));
  EXPECT_EQ(evaluate({"--help"}).out, help.out);

  const auto version = evaluate({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "station " + lab::suiteVersion() + "\n");
  EXPECT_FALSE(lab::suiteVersion().isEmpty());
}

TEST(CommandLine, LongDescriptionsAreWrappedForTheTerminal) {
  lab::CommandLine line(QStringLiteral("station"), QString(40, 'a') + ' ' +
                                                       QString(40, 'b') +
                                                       "\nsecond paragraph");
  const QString help = line.evaluate({"--help"}).out;
  EXPECT_TRUE(help.contains(QString(40, 'a') + '\n' + QString(40, 'b') +
                            "\nsecond paragraph\n"))
      << qPrintable(help);
}

TEST(CommandLine, OwnAndQtOptionsLetTheProgramGoOn) {
  lab::CommandLine line(QStringLiteral("host"), QStringLiteral("A host."));
  const QCommandLineOption section(QStringLiteral("section"),
                                   QStringLiteral("Section."),
                                   QStringLiteral("name"));
  line.parser().addOption(section);
  line.setMaxArguments(1);
  const auto outcome =
      line.evaluate({"-platform", "offscreen", "-style=fusion", "-reverse",
                     "--section", "S1", "-v", "lib.so"});
  EXPECT_FALSE(outcome.exitCode);
  EXPECT_TRUE(outcome.out.isEmpty());
  EXPECT_TRUE(outcome.err.isEmpty()) << qPrintable(outcome.err);
  EXPECT_EQ(line.parser().value(section), "S1");
  EXPECT_EQ(line.parser().positionalArguments(), QStringList{"lib.so"});
  EXPECT_TRUE(line.verbose());

  EXPECT_FALSE(evaluate({}).exitCode);
  lab::CommandLine quiet(QStringLiteral("station"), QString());
  quiet.evaluate({});
  EXPECT_FALSE(quiet.verbose());
}

TEST(CommandLine, VerboseTurnsOnTheSuitesDebugOutput) {
  // As the suite's categories are declared: debug off unless asked for.
  QLoggingCategory station("labsuite.station", QtInfoMsg);
  QLoggingCategory chart("kurvolin", QtInfoMsg);
  QLoggingCategory other("qt.other", QtInfoMsg);
  ASSERT_FALSE(station.isDebugEnabled());
  lab::enableVerboseLogging();
  EXPECT_TRUE(station.isDebugEnabled());
  EXPECT_TRUE(chart.isDebugEnabled());
  EXPECT_FALSE(other.isDebugEnabled());
  QLoggingCategory::setFilterRules(QString());
}
