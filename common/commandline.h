#pragma once
// The command line every program of the suite shares: -h/--help,
// --version, -v/--verbose, and Qt's own window options passed on to the
// application object. It is read before any application object exists, so
// help, version and mistakes need no display and open no port or window.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace lab {

// The version of the suite, as its package carries it.
QString suiteVersion();

// Turns on the debug output of the suite's logging categories.
void enableVerboseLogging();

class CommandLine {
public:
  CommandLine(const QString &program, const QString &description);

  // The program adds its own options and arguments here before read().
  QCommandLineParser &parser() { return parser_; }
  // How many plain arguments the program takes (none unless set).
  void setMaxArguments(int n) { maxArguments_ = n; }

  // What reading the arguments (without the program name) came to: the
  // exit code when the program is done already (0 after --help or
  // --version, 2 after a mistake) with the texts for stdout and stderr.
  struct Outcome {
    std::optional<int> exitCode;
    QString out;
    QString err;
  };
  Outcome evaluate(const QStringList &arguments);

  // evaluate() on argv, printing its texts; with -v the debug output is
  // turned on. Returns the exit code when the program is done already.
  std::optional<int> read(int argc, char **argv);

  bool verbose() const { return parser_.isSet(verbose_); }
  QString helpText() const;
  // A mistake the program finds in its own arguments: the message in the
  // common form on stderr; returns the exit code for it (2).
  int usageError(const QString &message) const;

private:
  QString errorText(const QString &message) const;
  QString unknownOptionText(const QStringList &arguments) const;

  QString program_;
  QCommandLineParser parser_;
  QCommandLineOption help_;
  QCommandLineOption version_;
  QCommandLineOption verbose_;
  int maxArguments_ = 0;
};

} // namespace lab
