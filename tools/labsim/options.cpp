#include "tools/labsim/options.h"

#include "tools/labsim/console.h"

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
      {"--script",
       {[&](const std::string &v) {
          o.script = v;
          return !v.empty();
        },
        "a file of timed commands"}},
      {"--state-every",
       {[&](const std::string &v) {
          const auto n = number(v);
          if (!n || *n < 0)
            return false;
          o.stateEvery = *n;
          return true;
        },
        "seconds >= 0"}},
      {"--pump-answer-mode",
       {[&](const std::string &v) {
          const auto n = integer(v);
          if (!n || *n < 0 || *n > 2)
            return false;
          o.pumpAnswerMode = static_cast<int>(*n);
          return true;
        },
        "0, 1 or 2"}},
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
    if (a == "--split-random") {
      o.splitRandom = PortSet{};
      continue;
    }
    if (a.rfind("--split-random=", 0) == 0) {
      if (!(o.splitRandom = portList(a.substr(15))))
        return fail("--split-random= needs port numbers (--split-random=3,4)");
      continue;
    }
    if (a == "--console") {
      o.console = true;
      continue;
    }
    if (a == "--no-console") {
      o.noConsole = true;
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
  if (o.splitRandom)
    sets.push_back(&*o.splitRandom);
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
  f.splitRandom = o.splitRandom && o.splitRandom->contains(port);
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
  -v, --verbose          log every request and answer to stderr (below)
  --state-every S        with -v, a state line every S seconds (default 5;
                         0: none)
  --console              read trainer's commands from stdin while running
                         (the default when stdin is a terminal)
  --no-console           do not read stdin, even from a terminal
  --script FILE          run the commands of FILE at their times: lines
                         "SECONDS COMMAND" (since the start) or "+SECONDS
                         COMMAND" (after the line before); # starts a comment
  --pump-answer-mode N   the pump controller's answer mode at power-on
                         (ANSW, default 0: no "OK", no error texts)
  -h, --help             this text
  --version              the version of labsim

Faults (PORTS is a list such as 3 or 3,4 or COM3; without @PORTS a fault
applies to every port of the scenario):
  --split-bytes[=PORTS]  write every answer byte by byte, each at its time
  --split-random[=PORTS] cut every answer at random points into 2-4 reads;
                         its last piece may share a read with the start of
                         the next answer ("CR LF" + the next line's start)
  --garbage-bytes R[@PORTS]
                         on average R times a second, put 1-3 random bytes
                         at a random place into the next answer (noise while
                         the port is idle replaces the last, it never piles
                         up: at most 3 bytes in one answer)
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

Answers besides the values (each only where the real instrument gives it):
  COM1 scanner   "?02" CR to a channel it lacks (#028, #029) or another
                 command for its address; "!024018" CR to $02M; nothing to
                 another address or a syntax error; "+9999" for an input
                 above its range or a broken thermocouple, "-0000" below
  COM3 pump      "OK" and "Unknown command", "Invalid parameter" only in
                 answer mode 2 (ANSW2); "EEPROM writing done" to EEPSAV or
                 SAVE in every mode; a node number in front ("1GN") is its
                 own (1), another node's commands get nothing
  COM4 meter     ":04" node "0000" index to a setpoint write with command 01
                 (index 05 for a 6-byte message), other status messages for
                 what it cannot serve (0D: measure is read-only), ":0103" to a
                 wrong length byte, ":0104" to an odd digit count or a digit
                 that is not hex
  COM7 balance   value lines with " " instead of "g" while unstable; beyond
                 4200 g on the pan (or: overload, underload, error) the
                 family's special lines: "      H       ", "      L       ",
                 "   Err NNN    " (14 characters + CR LF)
  stepper        ramps at the maximum acceleration (parameter 5: it adds
                 15948574 / 2^(13 + ramp divisor) speed units a second,
                 ramp divisor parameter 153, default 3; 0 = no ramp);
                 command 136 type 0 answers the reply address + "110V2.00"
                 (no checksum), type 1 the value 0x006E0200; parameters 6, 7,
                 9-13, 130, 135, 138, 140, 149, 153, 154 are kept and read

The -v log, one line each, "[seconds.millis]" first; stable forms for tools:
  COMn <- BYTES [tmcl: ...]              what the program sent (TMCL decoded)
  COMn -> BYTES NOTES (late by N ms)     what it receives, one read a line
  COMn no answer to BYTES [no answer: WHY]
  COMn answer kept back|lost|dropped BYTES [no answer: WHY] NOTES
  plant [state: ...] | COMn state [state: ...]    every --state-every seconds
  COMn foreign bytes BYTES [foreign: WHY]   bytes no program for it sends
  COMn line settings 19200,n,8,1, the instrument's are 9600,n,8,1: ...
                 the program's side set otherwise: both ways garbled
  console: CMD -> ACK | script: CMD -> ACK | COMn cable pulled | ...
BYTES: a C-like string literal for text, hex bytes for TMCL frames. NOTES,
in order, each "[kind: key=value ...]" with "." decimals whatever the locale:
  [value: ...]   what an answer stands for, per answer it completes:
                 scanner channel temperature (°C, or broken|over_range|
                 under_range) or t0..t7, answer=invalid;
                 pump speed (1/min), current (mA), setpoint, answer=ok|
                 unknown_command|invalid_parameter|eeprom_saved; meter
                 measure (counts), percent, flow (kg/h), setpoint, status and
                 index, error; balance mass (g) stable (0/1), state=overload|
                 underload|error code; board differential (V), pressure,
                 vessel, reactor, product (bar, the station's calibration);
                 stepper position (steps)
  [tmcl: ...]    a TMCL frame: address command name type motor value checksum
                 (ok/bad); a reply: reply_address module status status_name
                 command name value checksum, or reply_address version
  [fault: garbage at=K bytes=N] [fault: junk line] [fault: split]
  [fault: invalid kind=KIND]     [held N ms]
  [fault: line settings S, sent as BYTES|arrives as BYTES]
  [state: ...]   plant: setpoint speed (1/min) current (mA) feed gross
                 downstream (g) flow meter_flow reactor_flow (mg/s) pressure
                 base_pressure (bar) drift (bar/min) ambient coolant
                 coolant_setpoint t0..t7 (°C) offset0..7 (°C, when set)
                 sensor0..7 (broken|over_range|under_range, when set);
                 stepper: position target
                 speed (units) max_speed acceleration mode
)" + std::string("\n") +
         Console::helpText();
}

} // namespace labsim
