#include "tools/labsim/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace labsim {

bool PortSet::contains(int port) const {
  return ports.empty() ||
         std::find(ports.begin(), ports.end(), port) != ports.end();
}

namespace {

std::optional<double> number(const std::string &text) {
  if (text.empty())
    return std::nullopt;
  double v = 0;
  const char *end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<std::int64_t> integer(const std::string &text) {
  if (text.empty())
    return std::nullopt;
  std::int64_t v = 0;
  const char *end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end)
    return std::nullopt;
  return v;
}

// "3", "COM3", "1,3,com8".
std::optional<PortSet> portList(const std::string &text) {
  PortSet set;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::string item = text.substr(from, comma - from);
    if (item.size() > 3) {
      std::string head = item.substr(0, 3);
      std::transform(head.begin(), head.end(), head.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      if (head == "COM")
        item = item.substr(3);
    }
    const std::optional<std::int64_t> n = integer(item);
    if (!n || *n < 1 || *n > 255)
      return std::nullopt;
    set.ports.push_back(static_cast<int>(*n));
    from = comma + 1;
  }
  return set;
}

// "VALUE" or "VALUE@PORTS".
std::optional<PortFault> portFault(const std::string &text, bool whole) {
  const std::size_t at = text.find('@');
  PortFault f;
  const std::optional<double> v = number(text.substr(0, at));
  if (!v || *v <= 0 || (whole && *v != std::floor(*v)))
    return std::nullopt;
  f.value = *v;
  if (at != std::string::npos) {
    const std::optional<PortSet> ports = portList(text.substr(at + 1));
    if (!ports)
      return std::nullopt;
    f.ports = *ports;
  }
  return f;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &args) {
  ParsedOptions result;
  Options &o = result.options;
  auto fail = [&](std::string message) {
    result.error = "labsim: " + std::move(message);
    return result;
  };

  using Setter = std::function<bool(const std::string &)>;
  struct Flag {
    Setter set;
    std::string expects; // for the message; empty: takes no value
  };
  const std::map<std::string, Flag> flags = {
      {"--scenario",
       {[&](const std::string &v) {
          o.scenario = v;
          return !v.empty();
        },
        "a scenario name (station, syringe)"}},
      {"--seed",
       {[&](const std::string &v) {
          const auto n = integer(v);
          if (!n || *n < 0)
            return false;
          o.seed = static_cast<std::uint64_t>(*n);
          return true;
        },
        "a whole number >= 0"}},
      {"--runtime-dir",
       {[&](const std::string &v) {
          o.runtimeDir = v;
          return !v.empty();
        },
        "a folder"}},
      {"--garbage-bytes",
       {[&](const std::string &v) {
          return bool(o.garbageBytes = portFault(v, false));
        },
        "a rate per second, optionally @PORTS (0.5 or 0.5@3,4)"}},
      {"--garbage-lines",
       {[&](const std::string &v) {
          return bool(o.garbageLines = portFault(v, false));
        },
        "a rate per second, optionally @PORTS (0.2 or 0.2@8)"}},
      {"--silent",
       {[&](const std::string &v) { return bool(o.silent = portList(v)); },
        "port numbers (4 or 3,4)"}},
      {"--stall",
       {[&](const std::string &v) {
          return bool(o.stall = portFault(v, true));
        },
        "a whole number N >= 1, optionally @PORTS (5 or 5@3)"}},
      {"--stall-ms",
       {[&](const std::string &v) {
          const auto n = integer(v);
          if (!n || *n < 1)
            return false;
          o.stallMs = *n;
          return true;
        },
        "milliseconds >= 1"}},
      {"--replug-every",
       {[&](const std::string &v) {
          return bool(o.replugEvery = portFault(v, false));
        },
        "seconds, optionally @PORTS (10 or 10@3)"}},
      {"--replug-after",
       {[&](const std::string &v) {
          return bool(o.replugAfter = portFault(v, false));
        },
        "seconds, optionally @PORTS (5 or 5@3)"}},
      {"--unplugged-ms",
       {[&](const std::string &v) {
          const auto n = integer(v);
          if (!n || *n < 1)
            return false;
          o.unpluggedMs = *n;
          return true;
        },
        "milliseconds >= 1"}},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (o.run && (a == "--" || a.empty() || a[0] != '-')) {
      const std::size_t first = a == "--" ? i + 1 : i;
      o.program.assign(args.begin() + static_cast<std::ptrdiff_t>(first),
                       args.end());
      break;
    }
    if (a == "run") {
      o.run = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      o.help = true;
      continue;
    }
    if (a == "--version") {
      o.version = true;
      continue;
    }
    if (a == "-v" || a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (a == "--split-bytes") {
      o.splitBytes = PortSet{};
      continue;
    }
    if (a.rfind("--split-bytes=", 0) == 0) {
      if (!(o.splitBytes = portList(a.substr(14))))
        return fail("--split-bytes= needs port numbers (--split-bytes=3,4)");
      continue;
    }
    if (a == "--")
      return fail("\"--\" belongs after \"run\": labsim run -- PROGRAM");
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const auto flag = flags.find(name);
    if (flag == flags.end()) {
      if (!a.empty() && a[0] == '-')
        return fail("unknown option " + name + " (see labsim --help)");
      return fail("unexpected \"" + a +
                  "\"; to start a program: labsim run -- PROGRAM");
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail(name + " needs " + flag->second.expects);
    }
    if (!flag->second.set(value))
      return fail(name + " needs " + flag->second.expects + ", not \"" + value +
                  "\"");
  }
  if (o.run && o.program.empty() && !o.help && !o.version)
    return fail("run needs a program: labsim run -- PROGRAM [ARGS]");
  return result;
}

std::string checkFaultPorts(const Options &o, const std::vector<int> &available,
                            const std::string &scenario) {
  std::vector<const PortSet *> sets;
  if (o.splitBytes)
    sets.push_back(&*o.splitBytes);
  if (o.silent)
    sets.push_back(&*o.silent);
  for (const auto *f : {&o.garbageBytes, &o.garbageLines, &o.stall,
                        &o.replugEvery, &o.replugAfter})
    if (*f)
      sets.push_back(&(*f)->ports);
  for (const PortSet *s : sets)
    for (int port : s->ports)
      if (std::find(available.begin(), available.end(), port) ==
          available.end()) {
        std::string list;
        for (int a : available)
          list += (list.empty() ? "" : ", ") + std::to_string(a);
        return "labsim: port " + std::to_string(port) + " is not part of the " +
               scenario + " scenario (ports " + list + ")";
      }
  return {};
}

Faults faultsFor(const Options &o, int port) {
  Faults f;
  f.splitBytes = o.splitBytes && o.splitBytes->contains(port);
  if (o.garbageBytes && o.garbageBytes->ports.contains(port))
    f.garbageBytesPerSecond = o.garbageBytes->value;
  if (o.garbageLines && o.garbageLines->ports.contains(port))
    f.garbageLinesPerSecond = o.garbageLines->value;
  // "--silent" names its ports; it never means all of them.
  f.silent = o.silent && !o.silent->ports.empty() && o.silent->contains(port);
  if (o.stall && o.stall->ports.contains(port))
    f.stallEvery = static_cast<int>(o.stall->value);
  f.stallFor = millis(o.stallMs);
  return f;
}

ReplugPlan replugFor(const Options &o, int port) {
  ReplugPlan plan;
  if (o.replugEvery && o.replugEvery->ports.contains(port))
    plan.every = seconds(o.replugEvery->value);
  if (o.replugAfter && o.replugAfter->ports.contains(port))
    plan.after = seconds(o.replugAfter->value);
  plan.down = millis(o.unpluggedMs);
  return plan;
}

std::string helpText() {
  return R"(labsim - simulated instruments of the lab suite on pseudo-terminals

Usage:
  labsim [OPTIONS]                   run the instruments until Ctrl-C/SIGTERM
  labsim [OPTIONS] run -- PROGRAM [ARGS...]
                                     start PROGRAM with COM<n>=<device> in its
                                     environment; end with it, return its code

Every instrument gets a pseudo-terminal and a stable link to it,
<runtime folder>/COM<n>; labsim prints the COM<n>=<link> lines at start
(on stdout; with run on stderr, so the program's output stays its own).

Scenarios:
  station   COM1 temperature scanner (address 02) 9600, COM3 gear pump
            9600, COM4 Coriolis flow meter 38400, COM7 balance 19200,
            COM8 pressure board 19200 (one plant: the pump draws the feed
            off the balance through the flow meter into the reactor)
  syringe   COM1 TMCL stepper module (address 1) 9600

Options:
  --scenario NAME        station (default) or syringe
  --seed N               seed of all noise and faults, for a repeatable run
                         (default: a new one each run, printed at start)
  --runtime-dir DIR      folder for the COM<n> links (default
                         $XDG_RUNTIME_DIR/labsim-<pid>, else /tmp/labsim-<pid>)
  -v, --verbose          log every request and answer to stderr
  -h, --help             this text
  --version              the version of labsim

Faults (PORTS is a list such as 3 or 3,4 or COM3; without @PORTS a fault
applies to every port of the scenario):
  --split-bytes[=PORTS]  write every answer byte by byte, each at its time
  --garbage-bytes R[@PORTS]
                         on average R times a second, put 1-3 random bytes
                         at a random place into the next answer
  --garbage-lines R[@PORTS]
                         on average R times a second, send a line of junk
                         ended by the instrument's line end (a bogus 9-byte
                         frame for the stepper module)
  --silent PORTS         these instruments act on commands but answer nothing
  --stall N[@PORTS]      hold back every N-th answer by --stall-ms, past the
                         next poll; the answers after it queue behind it
  --stall-ms MS          how long a stalled answer is held (default 700)
  --replug-every S[@PORTS]
                         pull the cable S seconds after the start and again
                         S seconds after each time it was plugged back
  --replug-after S[@PORTS]
                         pull the cable once, S seconds after the start
  --unplugged-ms MS      how long a pulled cable stays out (default 500);
                         meanwhile the link is gone, then it names a new
                         pseudo-terminal
)";
}

} // namespace labsim
