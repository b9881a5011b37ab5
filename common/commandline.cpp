#include "common/commandline.h"

#include <QLoggingCategory>
#include <cstdio>

#ifndef LABSUITE_VERSION
#error "LABSUITE_VERSION comes from the build"
#endif

namespace lab {

namespace {

// Qt's own options for window programs (the application object takes them
// off the command line): accepted here and left in argv for it.
const char *const qtOptionsWithValue[] = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "qwindowicon",
                                          "qwindowtitle",
                                          "display",
                                          "geometry",
                                          "style",
                                          "stylesheet",
                                          "session",
                                          "name",
                                          "title"};
const char *const qtFlags[] = {"reverse", "nograb", "dograb", "sync",
                               "widgetcount"};

// The name of an option as the parser knows it: without leading dashes
// and without "=value".
QString optionName(const QString &argument) {
  qsizetype start = 0;
  while (start < argument.size() && argument[start] == QLatin1Char('-'))
    ++start;
  const qsizetype eq = argument.indexOf(QLatin1Char('='), start);
  return argument.mid(start, eq < 0 ? -1 : eq - start);
}

// The description as the help shows it: each paragraph wrapped at 78
// columns, as a terminal shows it without breaking words.
QString wrapped(const QString &text) {
  QStringList lines;
  for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString &word :
         paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (!line.isEmpty() && line.size() + 1 + word.size() > 78) {
        lines << line;
        line.clear();
      }
      line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

} // namespace

QString suiteVersion() { return QStringLiteral(LABSUITE_VERSION); }

void enableVerboseLogging() {
  QLoggingCategory::setFilterRules(QStringLiteral("labsuite.*.debug=true\n"
                                                  "kurvolin.debug=true\n"
                                                  "kurvolin.*.debug=true"));
}

CommandLine::CommandLine(const QString &program, const QString &description)
    : program_(program), help_({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this help and end.")),
      version_(QStringLiteral("version"),
               QStringLiteral("Show the version and end.")),
      verbose_({QStringLiteral("v"), QStringLiteral("verbose")},
               QStringLiteral("Write debug messages to stderr.")) {
  // Qt's options are single-dash words ("-platform offscreen").
  parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser_.setApplicationDescription(wrapped(description));
  parser_.addOption(help_);
  parser_.addOption(version_);
  parser_.addOption(verbose_);
  for (const char *name : qtOptionsWithValue) {
    QCommandLineOption o(QLatin1String(name), QString(), QStringLiteral("v"));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    parser_.addOption(o);
  }
  for (const char *name : qtFlags) {
    QCommandLineOption o{QString::fromLatin1(name)};
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    parser_.addOption(o);
  }
}

QString CommandLine::helpText() const {
  // The parser names the program after the application object's path, or
  // puts a placeholder there when none exists yet: the program's own name
  // either way.
  QString text = parser_.helpText();
  const QString usage = QStringLiteral("Usage: ");
  if (text.startsWith(usage)) {
    const qsizetype end = text.indexOf(QLatin1Char(' '), usage.size());
    if (end > usage.size())
      text.replace(usage.size(), end - usage.size(), program_);
  }
  return text;
}

QString CommandLine::errorText(const QString &message) const {
  return QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n")
      .arg(program_, message);
}

int CommandLine::usageError(const QString &message) const {
  std::fputs(qPrintable(errorText(message)), stderr);
  return 2;
}

QString CommandLine::unknownOptionText(const QStringList &arguments) const {
  const QStringList unknown = parser_.unknownOptionNames();
  if (unknown.isEmpty())
    return QString();
  // Name the option as it was typed, dashes and all.
  for (const QString &a : arguments)
    if (a.startsWith(QLatin1Char('-')) && optionName(a) == unknown.first())
      return QStringLiteral("unknown option '%1'").arg(a.section('=', 0, 0));
  return QStringLiteral("unknown option '%1'").arg(unknown.first());
}

CommandLine::Outcome CommandLine::evaluate(const QStringList &arguments) {
  Outcome outcome;
  if (!parser_.parse(QStringList{program_} + arguments)) {
    QString message = unknownOptionText(arguments);
    if (message.isEmpty()) {
      message = parser_.errorText();
      // Qt's sentences start upper case and end in a full stop.
      if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
      if (!message.isEmpty())
        message[0] = message[0].toLower();
    }
    outcome.err = errorText(message);
    outcome.exitCode = 2;
    return outcome;
  }
  if (parser_.isSet(help_)) {
    outcome.out = helpText();
    outcome.exitCode = 0;
    return outcome;
  }
  if (parser_.isSet(version_)) {
    outcome.out =
        program_ + QLatin1Char(' ') + suiteVersion() + QLatin1Char('\n');
    outcome.exitCode = 0;
    return outcome;
  }
  const QStringList plain = parser_.positionalArguments();
  if (plain.size() > maxArguments_) {
    outcome.err = errorText(
        QStringLiteral("unexpected argument '%1'").arg(plain[maxArguments_]));
    outcome.exitCode = 2;
  }
  return outcome;
}

std::optional<int> CommandLine::read(int argc, char **argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  const Outcome outcome = evaluate(arguments);
  std::fputs(qPrintable(outcome.out), stdout);
  std::fputs(qPrintable(outcome.err), stderr);
  if (!outcome.exitCode && verbose())
    enableVerboseLogging();
  return outcome.exitCode;
}

} // namespace lab
