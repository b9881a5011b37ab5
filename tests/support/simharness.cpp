#include "simharness.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace simbench {

namespace {
labsim::Scenario makeOrThrow(const std::string &name, std::uint64_t seed) {
  labsim::ModelSettings settings;
  settings.seed = seed;
  std::optional<labsim::Scenario> s = labsim::makeScenario(name, settings);
  if (!s)
    throw std::invalid_argument("no labsim scenario " + name);
  return std::move(*s);
}
} // namespace

Bench::Bench(const std::string &scenario, std::uint64_t seed, QDateTime start)
    : clock(std::move(start)), scenario_(makeOrThrow(scenario, seed)) {
  console_ = std::make_unique<labsim::Console>(
      scenario_, [this](labsim::SimPort &sim, bool in, labsim::Micros at) {
        return cable(sim, in, at);
      });
}

Bench::~Bench() {
  for (auto &[number, line] : lines_)
    if (line.port)
      line.port->onOutput = nullptr;
}

void Bench::attach() {
  for (const auto &sim : scenario_.ports) {
    if (!sim)
      continue;
    serial::MemoryCommPort *port = ports.port(sim->number());
    Line &line = lines_[sim->number()];
    line.sim = sim.get();
    line.port = port;
    if (!port)
      continue;
    const int number = sim->number();
    port->onOutput = [this, number, port](const QByteArray &bytes) {
      Line &l = lines_[number];
      if (!l.pulled)
        l.sim->receive(std::string_view(bytes.constData(), bytes.size()), now_);
      // The port keeps what was sent for tests that read it back; here it
      // would only grow.
      port->takeSent();
      if (onSent)
        onSent(number, bytes);
    };
  }
}

std::string Bench::cable(labsim::SimPort &sim, bool in, labsim::Micros at) {
  auto it = lines_.find(sim.number());
  if (it == lines_.end() || !it->second.port)
    return "no window port " + std::to_string(sim.number());
  Line &line = it->second;
  line.pulled = !in;
  sim.setConnected(in, at);
  if (onCable)
    onCable(sim.number(), in);
  if (in)
    line.port->plugBack();
  else
    line.port->unplug();
  return {};
}

labsim::Console::Result Bench::command(const std::string &text) {
  labsim::Console::Result r = console_->execute(text, now_);
  if (onConsole)
    for (const std::string &l : r.lines)
      onConsole(text + " -> " + l);
  return r;
}

std::string Bench::loadScript(const std::string &text) {
  std::string error;
  script_ = labsim::parseScript(text, error);
  scriptNext_ = 0;
  while (scriptNext_ < script_.size() && script_[scriptNext_].at < now_)
    ++scriptNext_;
  return error;
}

void Bench::step(labsim::Micros t) {
  while (scriptNext_ < script_.size() && script_[scriptNext_].at <= t)
    command(script_[scriptNext_++].command);
  // The window's timers run on whole milliseconds; what they send reaches
  // the instruments at this moment.
  timers.advanceTo(t / 1000);
  for (auto &[number, line] : lines_) {
    if (!line.held.isEmpty())
      deliver(number, line, std::exchange(line.held, {}));
    for (const labsim::Chunk &chunk : line.sim->take(t)) {
      // A pulled line still runs its instrument; what it sends is lost.
      if (line.pulled || !line.port)
        continue;
      deliver(number, line,
              QByteArray(chunk.bytes.data(),
                         static_cast<qsizetype>(chunk.bytes.size())));
    }
    line.sim->takeEvents();
  }
}

void Bench::deliver(int number, Line &line, const QByteArray &bytes) {
  if (onDelivered)
    onDelivered(number, bytes);
  line.port->feed(bytes);
}

void Bench::hold(qint64 ms) {
  const labsim::Micros end = now_ + ms * 1000;
  for (auto &[number, line] : lines_) {
    while (const auto e = line.sim->nextEvent()) {
      if (*e > end)
        break;
      for (const labsim::Chunk &chunk : line.sim->take(std::max(*e, now_)))
        if (!line.pulled && line.port)
          line.held.append(chunk.bytes.data(),
                           static_cast<qsizetype>(chunk.bytes.size()));
      line.sim->takeEvents();
    }
  }
  now_ = end;
  timers.passTo(now_ / 1000);
}

void Bench::runUntil(qint64 ms) {
  runUntil([] { return false; }, ms - nowMs());
}

bool Bench::runUntil(const std::function<bool()> &done, qint64 limitMs) {
  const labsim::Micros end = now_ + limitMs * 1000;
  int sameTime = 0;
  for (;;) {
    if (done())
      return true;
    labsim::Micros next = end + 1;
    if (const auto due = timers.nextDue())
      next = std::min<labsim::Micros>(next, *due * 1000);
    for (const auto &[number, line] : lines_)
      if (const auto e = line.sim->nextEvent())
        next = std::min(next, *e);
    if (scriptNext_ < script_.size())
      next = std::min(next, script_[scriptNext_].at);
    if (next > end)
      break;
    next = std::max(next, now_);
    // Something that stays due without ever being done would hold the
    // simulated time still for ever.
    sameTime = next == now_ ? sameTime + 1 : 0;
    if (sameTime > 100000)
      throw std::logic_error("simulated time stands still");
    now_ = next;
    step(now_);
  }
  now_ = end;
  timers.advanceTo(now_ / 1000);
  return done();
}

} // namespace simbench
