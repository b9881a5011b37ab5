// labsim: the lab's instruments simulated on pseudo-terminals, for
// development, tests and training without the plant.

#include "tools/labsim/instruments.h"
#include "tools/labsim/options.h"
#include "tools/labsim/scenario.h"
#include "tools/labsim/transport.h"

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  using namespace labsim;
  // A log that reaches the file size limit is a failed write, not the end
  // of every simulated instrument at once.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  const Options &options = parsed.options;
  if (options.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("labsim %s\n", LABSUITE_VERSION);
    return 0;
  }

  const std::uint64_t seed =
      options.seed ? *options.seed : std::random_device{}() & 0x7FFFFFFFu;
  std::optional<Scenario> scenario =
      makeScenario(options.scenario, ModelSettings{seed, true});
  if (!scenario) {
    std::string names;
    for (const std::string &n : scenarioNames())
      names += (names.empty() ? "" : ", ") + n;
    std::fprintf(stderr, "labsim: unknown scenario \"%s\" (known: %s)\n",
                 options.scenario.c_str(), names.c_str());
    return 2;
  }
  for (const auto &p : scenario->ports)
    if (auto *pump = dynamic_cast<PumpController *>(&p->device()))
      pump->setAnswerMode(options.pumpAnswerMode);
  std::vector<int> ports;
  for (const auto &p : scenario->ports)
    ports.push_back(p->number());
  if (const std::string e = checkFaultPorts(options, ports, scenario->name);
      !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 2;
  }

  Transport transport(*scenario, options);
  std::string error;
  if (!transport.start(error)) {
    std::fprintf(stderr, "labsim: %s\n", error.c_str());
    return 1;
  }
  // The mapping goes to stdout for scripts; with run the program's own
  // output is there, so it goes with the notes to stderr.
  FILE *mappingOut = options.run ? stderr : stdout;
  for (const std::string &line : transport.mapping())
    std::fprintf(mappingOut, "%s\n", line.c_str());
  std::fflush(mappingOut);
  std::fprintf(stderr,
               "labsim: %s scenario, seed %llu (--seed %llu repeats it)\n",
               scenario->name.c_str(), static_cast<unsigned long long>(seed),
               static_cast<unsigned long long>(seed));
  for (const std::string &line : transport.description())
    std::fprintf(stderr, "labsim:   %s\n", line.c_str());
  if (transport.consoleOn())
    std::fprintf(stderr, "labsim: console: one command a line, help lists "
                         "them\n");
  if (options.run) {
    std::fprintf(stderr, "labsim: starting %s\n", options.program[0].c_str());
    const int code = transport.run(options.program);
    std::fprintf(stderr, "labsim: %s ended with exit code %d\n",
                 options.program[0].c_str(), code);
    return code;
  }
  std::fprintf(stderr, "labsim: running; Ctrl-C or SIGTERM ends it\n");
  const int status = transport.serve();
  std::fprintf(stderr, "labsim: ended\n");
  return status;
}
