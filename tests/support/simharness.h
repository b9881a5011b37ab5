#pragma once
// A program's window and labsim's instrument models in one process, on one
// simulated clock. The window's ports are in memory, each bound to the
// labsim port of its number; the window's timers come from a SteppedTimers
// on the same clock, so the bench decides when every poll, answer and log
// tick happens. Nothing sleeps and nothing reads the real time: the same
// seed and script give the same run, byte for byte, at any load.

#include "common/clock.h"
#include "common/timersource.h"
#include "serial/memorycommport.h"
#include "serial/portfactory.h"
#include "tools/labsim/console.h"
#include "tools/labsim/scenario.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace simbench {

class Bench {
public:
  // The scenario's instruments with their models' seed; the clock starts
  // at `start`, which is time 0 of the models and of the script.
  Bench(const std::string &scenario, std::uint64_t seed, QDateTime start);
  ~Bench();
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  // What the window is built with.
  lab::ManualClock clock;
  lab::SteppedTimers timers{clock};
  serial::MemoryPortFactory ports;

  // Binds the window's ports (created by now) to the instruments.
  void attach();

  labsim::Scenario &scenario() { return scenario_; }
  // A trainer's console command, at once; its acknowledgement.
  labsim::Console::Result command(const std::string &line);
  // Timed console commands ("SECONDS COMMAND", time 0 = the start); empty
  // when the script is fine, else what is wrong.
  std::string loadScript(const std::string &text);

  // Runs everything due up to `ms` after the start, in the order of time.
  void runUntil(qint64 ms);
  void runFor(qint64 ms) { runUntil(nowMs() + ms); }
  // Runs until `done` holds (checked after every step) or `limitMs` more
  // have passed; whether it held.
  bool runUntil(const std::function<bool()> &done, qint64 limitMs);
  // The window's thread is held for `ms` (a wait inside one of its
  // handlers): the instruments run on and what they send waits in the
  // ports, as in a serial driver's buffer; no timer fires and nothing
  // reaches the window before the handler has returned.
  void hold(qint64 ms);
  labsim::Micros now() const { return now_; }
  qint64 nowMs() const { return now_ / 1000; }

  // Seen by the test: bytes the window wrote to a port, bytes that reached
  // the window from its instrument, and the trainer's commands with their
  // acknowledgements.
  std::function<void(int port, const QByteArray &bytes)> onSent;
  std::function<void(int port, const QByteArray &bytes)> onDelivered;
  std::function<void(const std::string &line)> onConsole;
  // A cable pulled (false) or plugged back (true).
  std::function<void(int port, bool in)> onCable;

private:
  struct Line {
    labsim::SimPort *sim = nullptr;
    QPointer<serial::MemoryCommPort> port;
    bool pulled = false;
    QByteArray held; // arrived while the window was held
  };
  void step(labsim::Micros t);
  void deliver(int number, Line &line, const QByteArray &bytes);
  std::string cable(labsim::SimPort &sim, bool in, labsim::Micros at);

  labsim::Scenario scenario_;
  std::unique_ptr<labsim::Console> console_;
  std::map<int, Line> lines_;
  std::vector<labsim::ScriptStep> script_;
  std::size_t scriptNext_ = 0;
  labsim::Micros now_ = 0;
};

} // namespace simbench
