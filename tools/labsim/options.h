#pragma once
// The command line of labsim, read into plain values (no I/O), so the
// reading and its messages can be tested directly.

#include "tools/labsim/simport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace labsim {

// The ports a fault applies to; empty means every port of the scenario.
struct PortSet {
  std::vector<int> ports;
  bool contains(int port) const;
};

// A fault with its number (a rate, a count or seconds) and its ports.
struct PortFault {
  double value = 0;
  PortSet ports;
};

struct Options {
  bool help = false;
  bool version = false;
  std::string scenario = "station";
  std::optional<std::uint64_t> seed;
  std::string runtimeDir; // empty: $XDG_RUNTIME_DIR/labsim-<pid> or /tmp
  bool verbose = false;

  std::optional<PortSet> splitBytes;
  std::optional<PortSet> splitRandom;
  std::optional<PortFault> garbageBytes; // per second
  std::optional<PortFault> garbageLines; // per second
  std::optional<PortSet> silent;
  std::optional<PortFault> stall; // every n-th answer
  std::int64_t stallMs = 700;
  std::optional<PortFault> replugEvery; // seconds
  std::optional<PortFault> replugAfter; // seconds, once
  std::int64_t unpluggedMs = 500;

  // The trainer's console: on with --console or when stdin is a terminal,
  // off with --no-console.
  bool console = false;
  bool noConsole = false;
  std::string script;     // timed console commands, --script FILE
  double stateEvery = 5;  // seconds between state lines with -v; 0: none
  int pumpAnswerMode = 0; // the gear pump controller's ANSW at power-on

  bool run = false;
  std::vector<std::string> program; // what `run` starts, with its arguments
};

struct ParsedOptions {
  Options options;
  std::string error; // empty when the line was fine
};

ParsedOptions parseOptions(const std::vector<std::string> &args);
std::string helpText();

// Empty when every port the faults name is one of `available`, else the
// message for the user.
std::string checkFaultPorts(const Options &options,
                            const std::vector<int> &available,
                            const std::string &scenario);

Faults faultsFor(const Options &options, int port);

// When a port's cable is pulled: every `every` (0: never) and once at
// `after` (0: never); it stays out for `down`.
struct ReplugPlan {
  Micros every = 0;
  Micros after = 0;
  Micros down = 0;
  bool any() const { return every > 0 || after > 0; }
};
ReplugPlan replugFor(const Options &options, int port);

} // namespace labsim
