#pragma once
// The trainer's console: one command a line, from a terminal or from a
// script with times, acted on at once on the running instruments. Pure:
// pulling and plugging a cable is left to the transport through a hook,
// so tests drive the console on simulated ports.

#include "tools/labsim/scenario.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace labsim {

class Console {
public:
  struct Result {
    bool ok = true;
    std::vector<std::string> lines; // the acknowledgement, one line mostly
    bool quit = false;
  };
  // Pulls (false) or plugs back (true) the cable of a port; the text of
  // the error when it cannot.
  using CableHook = std::function<std::string(SimPort &, bool, Micros)>;

  Console(Scenario &scenario, CableHook cable);
  Result execute(std::string_view line, Micros now);
  static std::string helpText();

private:
  Scenario &scenario_;
  CableHook cable_;
};

// One command of a script, due at `at` (time since labsim started).
struct ScriptStep {
  Micros at = 0;
  std::string command;
  int line = 0;
};
// Lines "SECONDS COMMAND" (absolute) or "+SECONDS COMMAND" (after the
// previous one); "#" starts a comment. Empty with `error` set when a line
// is wrong.
std::vector<ScriptStep> parseScript(std::string_view text, std::string &error);

} // namespace labsim
