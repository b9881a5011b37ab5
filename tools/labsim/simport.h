#pragma once
// One serial line between a program and a simulated instrument, without any
// I/O: request bytes go in with the time they were read, answer bytes come
// out with the time they are due. The line adds what a real one adds: every
// byte takes its time at the baud rate (8N1, ten bits), the instrument's
// transmit line sends one byte after the other, and answers that follow each
// other without a pause reach the program in one piece, as a UART's receive
// FIFO hands them over. Faults are injected here, so every instrument has
// them without knowing.

#include "tools/labsim/noise.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace labsim {

// Simulated time in microseconds since the simulation began.
using Micros = std::int64_t;
constexpr Micros millis(std::int64_t ms) { return ms * 1000; }
constexpr Micros seconds(double s) { return static_cast<Micros>(s * 1e6); }

// Bytes an instrument puts on its transmit line, ready to go at `ready`.
// With empty bytes it is the record of a complete request that the
// instrument leaves unanswered, and why.
struct Reply {
  Micros ready = 0;
  std::string bytes;
  std::string note;     // for the log: "[value: ...]", what the bytes mean
  std::string fault;    // for the log: a fault the trainer asked for
  std::string noAnswer; // no bytes: why the request gets no answer
  std::string request;  // no bytes: the request, for the log
  bool foreign = false; // no bytes: the request is none the program sends
  static Reply none(Micros at, std::string why, std::string request) {
    Reply r;
    r.ready = at;
    r.noAnswer = std::move(why);
    r.request = std::move(request);
    return r;
  }
  // Bytes that are no request of this instrument's protocol that any
  // program for it would send (another program's polls on a reused
  // terminal, a mixed-up port): not answered, and told apart in the log.
  static Reply foreignBytes(Micros at, std::string why, std::string bytes) {
    Reply r = none(at, std::move(why), std::move(bytes));
    r.foreign = true;
    return r;
  }
};

// Bytes the program's side receives at `at` (one write on the wire), and
// the log's notes for them: the values of the answers they complete and
// the faults injected into them.
struct Chunk {
  Micros at = 0;
  std::string bytes;
  std::string note;
  bool operator==(const Chunk &) const = default;
};

// Something on a port the log should tell although no byte shows it: an
// unanswered request, an answer kept back or lost.
struct PortEvent {
  Micros at = 0;
  std::string text;
};

// The instrument behind a port. Pure and time-stepped: it never reads a
// clock, it is told the time.
class Device {
public:
  virtual ~Device() = default;
  // One byte has arrived completely at `at`; answers go to `out`.
  virtual void receive(char byte, Micros at, std::vector<Reply> &out) = 0;
  // Unasked lines whose time has come, up to and including `now`.
  virtual void emitUnasked(Micros now, std::vector<Reply> &out) {
    (void)now;
    (void)out;
  }
  // When the next unasked line is due, for instruments that send them.
  virtual std::optional<Micros> nextUnasked() const { return std::nullopt; }
  // A pulled cable garbles what was half received; instruments drop it.
  virtual void dropPartialInput() {}
  // The end of the instrument's text lines; empty for a binary protocol.
  virtual std::string_view lineEnd() const = 0;
  virtual std::string_view description() const = 0;

  // Requests spoilt on purpose (the console's "invalid"): the ways this
  // instrument knows, the first is the default; empty: none.
  virtual std::vector<std::string> spoilKinds() const { return {}; }
  // The next `count` complete requests (-1: all until disarmed) are taken
  // as spoilt in the way `kind` names.
  void spoil(std::string kind, int count) {
    spoilKind_ = std::move(kind);
    spoilCount_ = count;
  }
  int spoiling() const { return spoilCount_; }
  // One line of the instrument's state for the log, "[state: ...]".
  virtual std::string stateNote(Micros at) {
    (void)at;
    return {};
  }
  // The supply switched off, and on again: the instrument forgets what it
  // was told since its last power-up and starts as it was configured.
  virtual void powerOff(Micros at) { (void)at; }
  virtual void powerUp(Micros at) { (void)at; }
  // After power-up it takes and sends nothing this long.
  virtual Micros bootTime() const { return millis(500); }

protected:
  // For the request that just completed: the way to spoil it, or empty.
  std::string takeSpoil() {
    if (spoilCount_ == 0)
      return {};
    if (spoilCount_ > 0)
      --spoilCount_;
    return spoilKind_;
  }

private:
  std::string spoilKind_;
  int spoilCount_ = 0;
};

// How a serial line is set: baud rate, data bits, parity ('n', 'e', 'o',
// 'm' mark, 's' space) and stop bits, "9600,n,8,1" as text.
struct Framing {
  int baud = 9600;
  char parity = 'n';
  int dataBits = 8;
  int stopBits = 1;
  bool operator==(const Framing &) const = default;
  std::string text() const;
  // Whether bytes sent with one are read wrongly with the other. A second
  // stop bit alone does not: a receiver checks only the first.
  bool garbles(const Framing &other) const {
    return baud != other.baud || parity != other.parity ||
           dataBits != other.dataBits;
  }
};

// What a receiver does with a byte whose stop bit or parity is wrong:
// without `check` it takes the data as they came; with it the byte is
// dropped (`ignore`), or marked as 0xFF 0x00 and the data (`mark`), or
// read as a NUL byte, as a serial driver does by its input flags.
struct ErrorRules {
  bool check = false;
  bool ignore = false;
  bool mark = false;
};

// What a receiver set to `to` reads of `bytes` sent back to back with
// `from`, bit by bit, starting on an idle line: at another baud rate,
// with other data bits or parity the bytes come out garbled, a slower
// receiver reads fewer of them, a faster one more.
std::string reframe(std::string_view bytes, const Framing &from,
                    const Framing &to, const ErrorRules &rules = {});

struct Faults {
  bool splitBytes = false;          // every byte its own write
  bool splitRandom = false;         // answers cut into 2-4 reads at random
  double garbageBytesPerSecond = 0; // 1-3 random bytes inside an answer
  double garbageLinesPerSecond = 0; // a line of junk with the line end
  bool silent = false;              // the instrument's answers never arrive
  int stallEvery = 0;               // every n-th answer is held back ...
  Micros stallFor = millis(700);    // ... this long, past the next poll
};

class SimPort {
public:
  SimPort(int number, int baud, std::unique_ptr<Device> device,
          std::uint64_t faultSeed);

  int number() const { return number_; }
  int baud() const { return baud_; }
  // The instrument's own line settings: its baud rate, 8N1.
  Framing framing() const { return {baud_, 'n', 8, 1}; }
  Device &device() { return *device_; }
  const Device &device() const { return *device_; }
  // Time of one byte on the line, rounded to whole microseconds.
  Micros byteTime() const;

  void setFaults(const Faults &faults, Micros now);
  const Faults &faults() const { return faults_; }

  // Bytes the program wrote, as read from the wire at `now`.
  void receive(std::string_view bytes, Micros now);
  // False while the bytes already read still take their time on the line;
  // the transport then leaves the rest in the pseudo-terminal, so a program
  // that writes faster than the baud rate is held back as by a real UART.
  bool wantsInput(Micros now) const;
  // Runs everything up to `now` and hands out the chunks due by then.
  std::vector<Chunk> take(Micros now);
  // The earliest time at which take() will have something to do.
  std::optional<Micros> nextEvent() const;

  // A pulled cable: what is on the way in either direction is lost; the
  // instrument itself runs on (it is still powered).
  void setConnected(bool connected, Micros now);
  bool connected() const { return connected_; }
  // The instrument's supply: off, it neither takes nor sends anything;
  // on, it boots and then starts in its power-up state.
  void setPowered(bool on, Micros now);
  bool powered() const { return powered_; }
  bool booting(Micros now) const { return powered_ && now < bootUntil_; }

  // Counters for the summary at the end of a run.
  std::uint64_t answersSent() const { return answers_; }

  // What happened since the last call that no chunk shows.
  std::vector<PortEvent> takeEvents();

private:
  struct Inbound {
    Micros at;
    char byte;
  };
  struct Outbound {
    Micros start;
    Micros end;
    std::string bytes;
    bool cutAfter;    // a read ends right after these bytes
    std::string note; // for the chunk that holds these bytes
  };

  Micros wireTime(std::size_t bytes) const;
  // What is on the wire either way is lost, half a request too.
  void cutLine(Micros now, const char *why);
  void schedule(Reply reply, bool isAnswer);
  void event(Micros at, std::string text);
  // Where a reply is cut into reads: ascending offsets inside it.
  std::vector<std::size_t> cuts(std::size_t size);
  void scheduleGarbageLine(Micros at);
  // The last index of the burst that starts at the front of the queue.
  std::size_t burstEnd() const;
  Micros releaseTime(std::size_t last) const;
  std::optional<Micros> nextInternal() const;

  int number_;
  int baud_;
  std::unique_ptr<Device> device_;
  Noise noise_;
  Faults faults_;
  bool connected_ = true;
  bool powered_ = true;
  Micros bootUntil_ = 0;
  Micros rxFree_ = 0; // the program's line is busy until then
  Micros txFree_ = 0; // the instrument's line is busy until then
  std::deque<Inbound> inbound_;
  std::deque<Outbound> outbound_;
  std::vector<Reply> replies_; // scratch, reused
  int pendingGarbageBytes_ = 0;
  Micros nextGarbageBytes_ = -1;
  Micros nextGarbageLine_ = -1;
  std::uint64_t answers_ = 0;
  std::vector<PortEvent> events_;
};

} // namespace labsim
