#include "tools/labsim/console.h"

#include "tools/labsim/annotate.h"
#include "tools/labsim/instruments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace labsim {

namespace {

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    std::size_t j = i;
    while (j < line.size() &&
           !std::isspace(static_cast<unsigned char>(line[j])))
      ++j;
    if (j > i)
      out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<double> number(const std::string &text) {
  double v = 0;
  const char *begin = text.data();
  if (!text.empty() && text[0] == '+')
    ++begin;
  const char *end = text.data() + text.size();
  auto [p, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || p != end || begin == end || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<int> whole(const std::string &text) {
  const auto v = number(text);
  if (!v || *v != std::floor(*v) || std::abs(*v) > 1e9)
    return std::nullopt;
  return static_cast<int>(*v);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string portName(const SimPort &p) {
  return "COM" + std::to_string(p.number());
}

template <class D> D *deviceOf(Scenario &s, int *port = nullptr) {
  for (auto &p : s.ports)
    if (auto *d = dynamic_cast<D *>(&p->device())) {
      if (port)
        *port = p->number();
      return d;
    }
  return nullptr;
}

} // namespace

Console::Console(Scenario &scenario, CableHook cable)
    : scenario_(scenario), cable_(std::move(cable)) {}

std::string Console::helpText() {
  return R"(Console commands (PORT: 3 or COM3; PORTS: a list such as 3,4 or all):
  help                       this list
  status                     the plant and every port
  pull PORT | plug PORT      pull the cable / plug it back in
  silence PORTS | unsilence PORTS
                             the instrument answers nothing / again
  garbage PORTS RATE|off     1-3 junk bytes into answers, RATE a second
  junk PORTS RATE|off        junk lines, RATE a second
  stall PORTS N [MS] | stall PORTS off
                             hold every N-th answer MS ms (700)
  split PORTS bytes|random|off
                             answers byte by byte / in 2-4 random reads
  invalid PORT [KIND] [N|on|off]
                             the next N requests (1; on: all) arrive spoilt,
                             so the instrument gives its error answer; KIND:
                             COM1 channel (?02) or address (no answer), COM3
                             command, parameter or node, COM4 length (:0103),
                             odd or digit (:0104) or node, stepper checksum,
                             command or type
  feed GRAMS                 feed in the vessel on the balance
  temp CH|all DELTA          add DELTA °C to what the scanner reads (0 clears)
  coolant CELSIUS            the cryostat's setpoint, -40 to 40 (-8 at start);
                             the coolant follows at 2 K a minute
  tc CH|all broken|over|under|ok
                             a thermocouple broken (+9999), the channel over
                             (+9999) or under (-0000) its range, or fine again
  channel CH|all silent|answer
                             the scanner's channel answers nothing to its
                             own request, or again
  drift BAR_PER_MIN          the nitrogen pressure drifts (0 stops it)
  overload [7] | underload [7] | error [7] [CODE] | normal [7]
                             the balance's display: H, L, Err CODE, or the
                             load's own again
  shake on|off               knocks on the balance: its readings stay unstable
  answer-mode N              the pump controller's answer mode (ANSW N)
  power PORTS off|on         the instrument's supply; switched on it boots
                             and starts in its power-up state
  quit                       end labsim
)";
}

Console::Result Console::execute(std::string_view line, Micros now) {
  Result r;
  std::vector<std::string> w = words(line);
  if (!w.empty() && w[0][0] == '#')
    w.clear();
  if (w.empty())
    return r;
  const std::string cmd = lower(w[0]);
  auto fail = [&](std::string text) {
    r.ok = false;
    r.lines = {"error: " + std::move(text)};
    return r;
  };
  auto done = [&](std::string text) {
    r.lines = {std::move(text)};
    return r;
  };
  auto portArg = [&](const std::string &text) -> SimPort * {
    std::string t = lower(text);
    if (t.rfind("com", 0) == 0)
      t = t.substr(3);
    const auto n = whole(t);
    return n ? scenario_.port(*n) : nullptr;
  };
  // PORTS: a list or "all".
  auto portsArg = [&](const std::string &text, std::vector<SimPort *> &out) {
    if (lower(text) == "all") {
      for (auto &p : scenario_.ports)
        out.push_back(p.get());
      return true;
    }
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t comma = std::min(text.find(',', from), text.size());
      SimPort *p = portArg(text.substr(from, comma - from));
      if (!p)
        return false;
      out.push_back(p);
      from = comma + 1;
    }
    return true;
  };
  auto names = [](const std::vector<SimPort *> &ports) {
    std::string s;
    for (const SimPort *p : ports)
      s += (s.empty() ? "" : ",") + portName(*p);
    return s;
  };
  auto changeFaults = [&](const std::vector<SimPort *> &ports,
                          const std::function<void(Faults &)> &change) {
    for (SimPort *p : ports) {
      Faults f = p->faults();
      change(f);
      p->setFaults(f, now);
    }
  };
  const std::string portList = "a port of this scenario (" + [&] {
    std::string s;
    for (auto &p : scenario_.ports)
      s += (s.empty() ? "" : ", ") + std::to_string(p->number());
    return s;
  }() + ")";

  if (cmd == "help" || cmd == "?") {
    const std::string text = helpText();
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t nl = text.find('\n', from);
      r.lines.push_back(text.substr(from, nl - from));
      from = nl == std::string::npos ? text.size() : nl + 1;
    }
    return r;
  }
  if (cmd == "quit" || cmd == "exit") {
    r.quit = true;
    return done("ending labsim");
  }
  if (cmd == "status") {
    if (scenario_.plant) {
      scenario_.plant->advanceTo(now);
      r.lines.push_back("plant " + scenario_.plant->stateNote());
    }
    for (auto &p : scenario_.ports) {
      const Faults &f = p->faults();
      Note n("port");
      n.add("cable", p->connected() ? "in" : "out")
          .add("silent", f.silent ? 1 : 0)
          .add("split", f.splitBytes    ? "bytes"
                        : f.splitRandom ? "random"
                                        : "off")
          .add("garbage", f.garbageBytesPerSecond, 3)
          .add("junk", f.garbageLinesPerSecond, 3)
          .add("stall", f.stallEvery)
          .add("power", !p->powered()     ? "off"
                        : p->booting(now) ? "booting"
                                          : "on")
          .add("invalid", p->device().spoiling());
      std::string state = p->device().stateNote(now);
      r.lines.push_back(portName(*p) + " " +
                        std::string(p->device().description()) + " " +
                        n.text() + (state.empty() ? "" : " " + state));
    }
    return r;
  }
  if (cmd == "pull" || cmd == "plug") {
    if (w.size() != 2)
      return fail(cmd + " needs " + portList);
    SimPort *p = portArg(w[1]);
    if (!p)
      return fail(cmd + " needs " + portList + ", not \"" + w[1] + "\"");
    const bool in = cmd == "plug";
    if (p->connected() == in)
      return done(portName(*p) + " cable is already " + (in ? "in" : "out"));
    const std::string e = cable_ ? cable_(*p, in, now) : std::string();
    if (!e.empty())
      return fail(e);
    if (!cable_)
      p->setConnected(in, now);
    return done(portName(*p) +
                (in ? " cable plugged in"
                    : " cable out until plug " + std::to_string(p->number())));
  }
  if (cmd == "silence" || cmd == "unsilence") {
    std::vector<SimPort *> ports;
    if (w.size() != 2 || !portsArg(w[1], ports))
      return fail(cmd + " needs PORTS: " + portList + " or all");
    const bool on = cmd == "silence";
    changeFaults(ports, [&](Faults &f) { f.silent = on; });
    return done(names(ports) + (on ? " silent" : " answer again"));
  }
  if (cmd == "garbage" || cmd == "junk") {
    std::vector<SimPort *> ports;
    if (w.size() != 3 || !portsArg(w[1], ports))
      return fail(cmd + " needs PORTS and a RATE or off");
    double rate = 0;
    if (lower(w[2]) != "off") {
      const auto v = number(w[2]);
      if (!v || *v <= 0 || *v > 1000)
        return fail(cmd + " needs a rate above 0 a second, or off");
      rate = *v;
    }
    changeFaults(ports, [&](Faults &f) {
      (cmd == "garbage" ? f.garbageBytesPerSecond : f.garbageLinesPerSecond) =
          rate;
    });
    return done(names(ports) +
                (cmd == "garbage" ? " junk bytes " : " junk lines ") +
                (rate > 0 ? numberText(rate, 3) + " a second" : "off"));
  }
  if (cmd == "stall") {
    std::vector<SimPort *> ports;
    if (w.size() < 3 || w.size() > 4 || !portsArg(w[1], ports))
      return fail("stall needs PORTS and N [MS], or off");
    int every = 0;
    Micros hold = millis(700);
    if (lower(w[2]) != "off") {
      const auto n = whole(w[2]);
      if (!n || *n < 1)
        return fail("stall needs a whole N >= 1, or off");
      every = *n;
      if (w.size() == 4) {
        const auto ms = whole(w[3]);
        if (!ms || *ms < 1)
          return fail("stall needs MS >= 1");
        hold = millis(*ms);
      }
    }
    changeFaults(ports, [&](Faults &f) {
      f.stallEvery = every;
      f.stallFor = hold;
    });
    return done(names(ports) +
                (every ? " hold every " + std::to_string(every) + ". answer " +
                             std::to_string(hold / 1000) + " ms"
                       : " stall off"));
  }
  if (cmd == "split") {
    std::vector<SimPort *> ports;
    const std::string how = w.size() == 3 ? lower(w[2]) : "";
    if (w.size() != 3 || !portsArg(w[1], ports) ||
        (how != "bytes" && how != "random" && how != "off"))
      return fail("split needs PORTS and bytes, random or off");
    changeFaults(ports, [&](Faults &f) {
      f.splitBytes = how == "bytes";
      f.splitRandom = how == "random";
    });
    return done(names(ports) + " split " + how);
  }
  if (cmd == "invalid") {
    if (w.size() < 2 || w.size() > 4)
      return fail("invalid needs PORT [KIND] [N|on|off]");
    SimPort *p = portArg(w[1]);
    if (!p)
      return fail("invalid needs " + portList);
    const std::vector<std::string> kinds = p->device().spoilKinds();
    if (kinds.empty())
      return fail(portName(*p) + " " + std::string(p->device().description()) +
                  " takes no requests to spoil");
    std::string kind = kinds.front();
    int count = 1;
    for (std::size_t i = 2; i < w.size(); ++i) {
      const std::string a = lower(w[i]);
      if (std::find(kinds.begin(), kinds.end(), a) != kinds.end())
        kind = a;
      else if (a == "on")
        count = -1;
      else if (a == "off")
        count = 0;
      else if (const auto n = whole(a); n && *n >= 0)
        count = *n;
      else {
        std::string known;
        for (const std::string &k : kinds)
          known += (known.empty() ? "" : ", ") + k;
        return fail("invalid " + portName(*p) + " knows " + known +
                    "; and N, on or off");
      }
    }
    p->device().spoil(kind, count);
    return done(portName(*p) + " " +
                (count == 0  ? std::string("requests arrive whole again")
                 : count < 0 ? "every request arrives spoilt (" + kind + ")"
                             : "the next " + std::to_string(count) +
                                   " request(s) arrive spoilt (" + kind + ")"));
  }
  if (cmd == "power") {
    std::vector<SimPort *> ports;
    const std::string how = w.size() == 3 ? lower(w[2]) : "";
    if (w.size() != 3 || !portsArg(w[1], ports) ||
        (how != "on" && how != "off"))
      return fail("power needs PORTS and on or off");
    for (SimPort *p : ports)
      p->setPowered(how == "on", now);
    return done(names(ports) +
                (how == "on" ? " switched on, booting" : " switched off"));
  }
  if (cmd == "feed" || cmd == "temp" || cmd == "drift" || cmd == "coolant" ||
      cmd == "tc" || cmd == "channel") {
    if (!scenario_.plant)
      return fail(cmd + " needs the station scenario's plant");
    scenario_.plant->advanceTo(now);
    PlantState &s = scenario_.plant->state();
    if (cmd == "feed") {
      const auto g = w.size() == 2 ? number(w[1]) : std::nullopt;
      if (!g || *g < 0 || *g > 100000)
        return fail("feed needs the grams in the vessel, 0 to 100000");
      s.vesselContents = *g;
      return done("feed " + numberText(*g, 3) + " g, on the balance " +
                  numberText(scenario_.plant->vesselGross(), 3) + " g gross");
    }
    if (cmd == "coolant") {
      const auto v = w.size() == 2 ? number(w[1]) : std::nullopt;
      if (!v || std::abs(*v) > 40)
        return fail("coolant needs the cryostat's setpoint, -40 to 40 °C");
      s.coolantSetpoint = *v;
      return done("cryostat set to " + numberText(*v, 3) + " °C, bath at " +
                  numberText(s.bath, 3) + " °C");
    }
    if (cmd == "drift") {
      const auto v = w.size() == 2 ? number(w[1]) : std::nullopt;
      if (!v || std::abs(*v) > 100)
        return fail("drift needs bar a minute, -100 to 100 (0 stops it)");
      s.pressureDrift = *v / 60.0;
      return done(*v == 0 ? std::string("pressure drift stopped")
                          : "pressure drifts " + numberText(*v, 4) +
                                " bar a minute");
    }
    std::vector<int> channels;
    if (w.size() == 3 && lower(w[1]) == "all") {
      for (int c = 0; c < ChannelCount; ++c)
        channels.push_back(c);
    } else if (w.size() == 3) {
      const auto c = whole(w[1]);
      if (c && *c >= 0 && *c < ChannelCount)
        channels.push_back(*c);
    }
    if (cmd == "channel") {
      const std::string how = w.size() == 3 ? lower(w[2]) : "";
      if (channels.empty() || (how != "silent" && how != "answer"))
        return fail("channel needs a channel 0-7 or all, and silent or "
                    "answer");
      for (int c : channels)
        s.channelSilent[static_cast<std::size_t>(c)] = how == "silent";
      return done("scanner channel " +
                  (channels.size() > 1 ? std::string("all")
                                       : std::to_string(channels[0])) +
                  (how == "silent" ? " answers nothing" : " answers again"));
    }
    if (cmd == "tc") {
      const std::string how = w.size() == 3 ? lower(w[2]) : "";
      const Sensor state = how == "broken"  ? Sensor::Broken
                           : how == "over"  ? Sensor::OverRange
                           : how == "under" ? Sensor::UnderRange
                                            : Sensor::Ok;
      if (channels.empty() || (state == Sensor::Ok && how != "ok"))
        return fail("tc needs a channel 0-7 or all, and broken, over, under "
                    "or ok");
      for (int c : channels)
        s.sensor[c] = state;
      return done("thermocouple " +
                  (channels.size() > 1 ? std::string("all")
                                       : std::to_string(channels[0])) +
                  " " + sensorName(state) + ", reads " +
                  (state == Sensor::Ok
                       ? std::string("its temperature")
                       : TemperatureScanner::outOfBoundsText(state)));
    }
    const auto delta = w.size() == 3 ? number(w[2]) : std::nullopt;
    if (channels.empty() || !delta || std::abs(*delta) > 1000)
      return fail("temp needs a channel 0-7 or all, and the °C to add");
    for (int c : channels)
      s.sensorOffset[c] = *delta;
    return done("temperature " +
                (channels.size() > 1 ? std::string("all")
                                     : std::to_string(channels[0])) +
                " reads " + numberText(*delta, 3) + " °C off");
  }
  if (cmd == "overload" || cmd == "underload" || cmd == "error" ||
      cmd == "normal" || cmd == "shake") {
    int port = 0;
    Balance *b = deviceOf<Balance>(scenario_, &port);
    if (!b)
      return fail(cmd + " needs the station scenario's balance");
    std::size_t next = 1;
    if (w.size() > next && cmd != "shake") {
      SimPort *p = portArg(w[next]);
      if (p && p->number() == port) {
        ++next;
      } else if (p && (cmd != "error" || w.size() > 2)) {
        return fail(portName(*p) + " is no balance; the balance is COM" +
                    std::to_string(port));
      }
    }
    const std::string where = "COM" + std::to_string(port) + " balance";
    if (cmd == "shake") {
      const std::string a = w.size() == 2 ? lower(w[1]) : "";
      if (a != "on" && a != "off")
        return fail("shake needs on or off");
      b->setShaking(a == "on");
      return done(where + (a == "on" ? " shaken: unstable" : " at rest"));
    }
    int code = 1;
    if (cmd == "error" && w.size() > next) {
      const auto c = whole(w[next++]);
      if (!c || *c < 0 || *c > 999)
        return fail("error needs a code 0-999");
      code = *c;
    }
    if (w.size() > next)
      return fail("unexpected \"" + w[next] + "\"");
    const Balance::Display d = cmd == "overload" ? Balance::Display::Overload
                               : cmd == "underload"
                                   ? Balance::Display::Underload
                               : cmd == "error" ? Balance::Display::Error
                                                : Balance::Display::Normal;
    b->force(d, code);
    return done(where + (cmd == "normal"  ? " shows the load again"
                         : cmd == "error" ? " shows Err " + std::to_string(code)
                                          : " shows " + cmd));
  }
  if (cmd == "answer-mode") {
    PumpController *pump = deviceOf<PumpController>(scenario_);
    const auto n = w.size() == 2 ? whole(w[1]) : std::nullopt;
    if (!pump)
      return fail("answer-mode needs the station scenario's pump");
    if (!n || *n < 0 || *n > 2)
      return fail("answer-mode needs 0, 1 or 2");
    pump->setAnswerMode(*n);
    return done("pump answer mode " + std::to_string(*n) +
                (*n == 2 ? ": OK and error texts" : ": no OK, no error texts"));
  }
  return fail("unknown command \"" + w[0] + "\" (help lists them)");
}

std::vector<ScriptStep> parseScript(std::string_view text, std::string &error) {
  // The latest time a step can have: the simulated clock counts
  // microseconds in 64 bits, up to about 9.2e12 s.
  constexpr double LatestSeconds = 9e12;
  std::vector<ScriptStep> steps;
  Micros last = 0;
  int lineNo = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, nl - from);
    from = nl + 1;
    ++lineNo;
    // A byte the terminal would not show would make the echo tell another
    // command than the one carried out.
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t' && c != '\r') || u == 0x7f) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", u);
        error =
            "line " + std::to_string(lineNo) +
            (u == 0 ? std::string(": holds a NUL byte")
                    : ": holds the control character " + std::string(code)) +
            "; a script is text";
        return {};
      }
    }
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const std::vector<std::string> w = words(line);
    if (w.empty())
      continue;
    const bool relative = w[0][0] == '+';
    const auto t = number(w[0]);
    if (!t || *t < 0 || w.size() < 2) {
      error = "line " + std::to_string(lineNo) +
              ": needs SECONDS (or +SECONDS) and a command";
      return {};
    }
    const double atSeconds = (relative ? double(last) / 1e6 : 0) + *t;
    if (atSeconds > LatestSeconds) {
      error = "line " + std::to_string(lineNo) + ": " + w[0] +
              " s is later than labsim can count (at most 9e12 s)";
      return {};
    }
    const Micros at = (relative ? last : 0) + seconds(*t);
    if (at < last) {
      error = "line " + std::to_string(lineNo) +
              ": goes back in time; the lines must be in order";
      return {};
    }
    last = at;
    std::string command;
    for (std::size_t i = 1; i < w.size(); ++i)
      command += (i > 1 ? " " : "") + w[i];
    steps.push_back({at, command, lineNo});
  }
  return steps;
}

} // namespace labsim
