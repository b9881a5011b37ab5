#pragma once
// The simulated instruments on real pseudo-terminals, one per port, each
// behind a stable link in the runtime folder, driven by one poll() loop in
// real time. All instrument behaviour lives in the SimPorts; this only
// moves bytes and keeps the links: the loop in transport.cpp, each port's
// terminal and link in terminals.cpp.

#include "tools/labsim/annotate.h"
#include "tools/labsim/console.h"
#include "tools/labsim/options.h"
#include "tools/labsim/scenario.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace labsim {

class Transport {
public:
  Transport(Scenario &scenario, const Options &options);
  ~Transport();
  Transport(const Transport &) = delete;
  Transport &operator=(const Transport &) = delete;

  // Makes the runtime folder, the terminals and their links; false with a
  // message when one of them cannot be made.
  bool start(std::string &error);
  // The COM<n>=<link> lines, one per instrument.
  std::vector<std::string> mapping() const;
  // A readable line per instrument: port, instrument, baud rate, terminal.
  std::vector<std::string> description() const;
  const std::string &folder() const { return folder_; }
  bool consoleOn() const { return consoleOn_; }

  // Runs until SIGINT or SIGTERM; returns the exit code.
  int serve();
  // Runs `program` with the mapping in its environment until it ends;
  // returns its exit code (128 + signal when a signal ended it).
  int run(const std::vector<std::string> &program);

private:
  struct Line {
    SimPort *sim = nullptr;
    int master = -1;
    int keep = -1; // our own slave descriptor, see openTerminal
    std::string terminal;
    std::string link;
    std::string pending; // answer bytes the terminal did not take yet
    ReplugPlan plan;
    Micros onceAt = -1;
    Micros periodicAt = -1;
    Micros plugBackAt = -1;
    bool pulled = false;
    bool heldOut = false; // pulled by the trainer: out until plugged
    std::string command;  // the TMCL frame coming in, for the log
    Micros commandAt = 0;
    bool linked = false; // the link is ours to remove
    std::uint64_t overruns = 0;
    Framing framing;  // the program's side as last seen
    ErrorRules rules; // what its driver does with bad bytes
  };

  Micros now() const;
  // The runtime folder, a line per port with its terminal and link, each
  // port's faults; and all of it removed again (terminals.cpp).
  bool openLines(std::string &error);
  void closeLines();
  bool openTerminal(Line &line, std::string &error);
  void closeTerminal(Line &line);
  bool pointLink(Line &line, std::string &error);
  void step(Micros t);
  void deliver(Line &line, const Chunk &chunk);
  void flush(Line &line);
  void readFrom(Line &line);
  // The line settings the program set on its side (one termios for both
  // ends of a pseudo-terminal), told in the log when they change.
  void watchFraming(Line &line);
  void pull(Line &line, Micros t, bool untilPlugged = false);
  void plug(Line &line, Micros t);
  Micros nextWake() const;
  // One turn of the loop; returns false when the loop should end.
  bool turn(pid_t child, int &status);
  void cleanUp();
  void log(const std::string &text) const;
  // A note for the user, with the time when traffic is logged too.
  void note(const std::string &text) const;
  // Runs a console or script command and acknowledges it.
  void command(const std::string &text, const char *from, Micros t);
  void readConsole();
  void logState(Micros t);
  Line *lineOf(const SimPort &port);

  Scenario &scenario_;
  const Options &options_;
  std::vector<Line> lines_;
  std::string folder_;
  bool ownFolder_ = false;
  long long startNs_ = 0;
  bool stopAsked_ = false;
  int stopSignals_ = 0;
  std::unique_ptr<Console> console_;
  bool consoleOn_ = false;
  std::string consoleInput_;
  std::vector<ScriptStep> script_;
  std::size_t scriptNext_ = 0;
  Micros nextState_ = -1;
  bool quitSent_ = false;
};

} // namespace labsim
