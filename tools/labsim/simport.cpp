#include "tools/labsim/simport.h"

#include "tools/labsim/annotate.h"

#include <algorithm>

namespace labsim {

namespace {
// Line quiet for this many byte times ends a burst; a burst reaches the
// program in one piece once the line has been quiet that long.
constexpr int IdleBytes = 2;
// A burst grows by whole answers up to this size, then the next one starts:
// the host side hands over a steady stream in pieces (a USB adapter's
// packet holds 62 bytes).
constexpr std::size_t MaxBurst = 62;
// Input read ahead of the line by more than this waits in the terminal.
constexpr Micros InputAhead = millis(50);
// An instrument whose transmit line is booked further ahead than this
// (floods of injected junk) drops what it has to send, as its buffer is full.
constexpr Micros MaxBacklog = seconds(2);
} // namespace

std::string Framing::text() const {
  return std::to_string(baud) + "," + std::string(1, parity) + "," +
         std::to_string(dataBits) + "," + std::to_string(stopBits);
}

std::string reframe(std::string_view bytes, const Framing &from,
                    const Framing &to, const ErrorRules &rules) {
  if (!from.garbles(to) || bytes.empty())
    return std::string(bytes);
  if (from.baud <= 0 || to.baud <= 0)
    return {}; // 0 baud: the line is hung up

  auto parityBit = [](char parity, unsigned ones) {
    switch (parity) {
    case 'e':
      return (ones & 1) != 0;
    case 'o':
      return (ones & 1) == 0;
    case 'm':
      return true;
    default: // 's'
      return false;
    }
  };
  // The line as the sender drives it: start bit, data bits from the
  // lowest, parity, stop bits; idle (1) after the last one.
  std::vector<bool> line;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    line.push_back(false);
    unsigned ones = 0;
    for (int i = 0; i < from.dataBits; ++i) {
      const bool bit = (b >> i) & 1;
      ones += bit;
      line.push_back(bit);
    }
    if (from.parity != 'n')
      line.push_back(parityBit(from.parity, ones));
    for (int i = 0; i < from.stopBits; ++i)
      line.push_back(true);
  }
  // Time in ticks of 1 / (2 * from.baud * to.baud) s: a sent bit lasts
  // 2 * to.baud ticks, half a received bit from.baud ticks; all exact.
  const std::int64_t sentBit = 2LL * to.baud;
  const std::int64_t half = from.baud;
  const std::int64_t end = static_cast<std::int64_t>(line.size()) * sentBit;
  auto level = [&](std::int64_t t) {
    const std::int64_t i = t / sentBit;
    return i >= static_cast<std::int64_t>(line.size()) ||
           line[static_cast<std::size_t>(i)];
  };
  std::string out;
  std::int64_t t = 0;
  while (t < end) {
    // Hunt for the start bit's falling edge (or a line still low).
    std::int64_t start = t;
    if (level(t)) {
      std::int64_t i = (t + sentBit - 1) / sentBit;
      while (i < static_cast<std::int64_t>(line.size()) &&
             line[static_cast<std::size_t>(i)])
        ++i;
      if (i >= static_cast<std::int64_t>(line.size()))
        break;
      start = i * sentBit;
    }
    std::int64_t at = start + half; // the middle of the start bit
    if (level(at)) {
      t = at; // a glitch, no start bit
      continue;
    }
    unsigned value = 0, ones = 0;
    for (int i = 0; i < to.dataBits; ++i) {
      at += 2 * half;
      if (level(at)) {
        value |= 1u << i;
        ++ones;
      }
    }
    bool bad = false;
    if (to.parity != 'n') {
      at += 2 * half;
      bad = level(at) != parityBit(to.parity, ones);
    }
    at += 2 * half;
    bad = bad || !level(at); // the stop bit
    t = at;
    const char c = static_cast<char>(value);
    if (bad && rules.check) {
      if (rules.ignore)
        continue;
      if (rules.mark)
        out += std::string("\xFF\x00", 2) + c;
      else
        out.push_back('\0');
    } else if (rules.mark && rules.check && value == 0xFF) {
      out += "\xFF\xFF"; // a real 0xFF is doubled so it is no mark
    } else {
      out.push_back(c);
    }
  }
  return out;
}

SimPort::SimPort(int number, int baud, std::unique_ptr<Device> device,
                 std::uint64_t faultSeed)
    : number_(number), baud_(baud), device_(std::move(device)),
      noise_(faultSeed) {}

Micros SimPort::wireTime(std::size_t bytes) const {
  // Eight data bits, one start and one stop bit.
  return static_cast<Micros>(
      (static_cast<std::int64_t>(bytes) * 10'000'000 + baud_ - 1) / baud_);
}

Micros SimPort::byteTime() const { return wireTime(1); }

void SimPort::setFaults(const Faults &faults, Micros now) {
  faults_ = faults;
  auto first = [&](double rate) -> Micros {
    return rate > 0 ? now + seconds(noise_.exponential(rate)) : -1;
  };
  nextGarbageBytes_ = first(faults.garbageBytesPerSecond);
  nextGarbageLine_ = first(faults.garbageLinesPerSecond);
}

void SimPort::receive(std::string_view bytes, Micros now) {
  // An instrument without power, or still booting, takes nothing in.
  if (!connected_ || !powered_ || now < bootUntil_)
    return;
  const Micros bt = byteTime();
  for (char b : bytes) {
    rxFree_ = std::max(rxFree_, now) + bt;
    inbound_.push_back({rxFree_, b});
  }
}

bool SimPort::wantsInput(Micros now) const {
  return rxFree_ <= now + InputAhead;
}

void SimPort::event(Micros at, std::string text) {
  // Bounded: a log nobody drains never grows without end.
  if (events_.size() < 1000)
    events_.push_back({at, std::move(text)});
}

std::vector<PortEvent> SimPort::takeEvents() {
  std::vector<PortEvent> out;
  out.swap(events_);
  return out;
}

std::vector<std::size_t> SimPort::cuts(std::size_t size) {
  // Two to four reads, each at least one byte.
  std::vector<std::size_t> at;
  if (size < 2)
    return at;
  const std::size_t want = std::min<std::size_t>(size - 1, 1 + noise_.below(3));
  while (at.size() < want) {
    const std::size_t c =
        1 + noise_.below(static_cast<std::uint32_t>(size - 1));
    if (std::find(at.begin(), at.end(), c) == at.end())
      at.push_back(c);
  }
  std::sort(at.begin(), at.end());
  return at;
}

void SimPort::schedule(Reply reply, bool isAnswer) {
  const bool binary = device_->lineEnd().empty();
  if (reply.bytes.empty()) {
    if (reply.foreign)
      event(reply.ready, "foreign bytes " + printable(reply.request, binary) +
                             " [foreign: " + reply.noAnswer + "]");
    else if (!reply.noAnswer.empty())
      event(reply.ready, "no answer to " + printable(reply.request, binary) +
                             " [no answer: " + reply.noAnswer + "]");
    return;
  }
  std::string note = reply.note;
  auto addNote = [&](const std::string &n) {
    if (!n.empty())
      note += (note.empty() ? "" : " ") + n;
  };
  if (!reply.fault.empty())
    addNote("[fault: " + reply.fault + "]");
  auto lost = [&](const char *what, const char *why) {
    if (isAnswer)
      event(reply.ready,
            std::string(what) + " " + printable(reply.bytes, binary) +
                " [no answer: " + why + "]" + (note.empty() ? "" : " " + note));
  };
  if (!connected_)
    return lost("answer lost", "cable out");
  if (!powered_ || reply.ready < bootUntil_)
    return lost("answer lost", "power off");
  if (faults_.silent)
    return lost("answer kept back", "silent");
  if (isAnswer) {
    ++answers_;
    if (pendingGarbageBytes_ > 0) {
      std::string junk;
      for (int i = 0; i < pendingGarbageBytes_; ++i)
        junk.push_back(static_cast<char>(noise_.below(256)));
      const std::uint32_t at =
          noise_.below(static_cast<std::uint32_t>(reply.bytes.size()) + 1);
      reply.bytes.insert(at, junk);
      addNote("[fault: garbage at=" + std::to_string(at) +
              " bytes=" + std::to_string(pendingGarbageBytes_) + "]");
      pendingGarbageBytes_ = 0;
    }
  }
  if (txFree_ - reply.ready > MaxBacklog)
    return lost("answer dropped", "transmit buffer full");
  Micros start = std::max(reply.ready, txFree_);
  if (isAnswer && faults_.stallEvery > 0 &&
      answers_ % static_cast<std::uint64_t>(faults_.stallEvery) == 0) {
    start += faults_.stallFor;
    addNote("[held " + std::to_string(faults_.stallFor / 1000) + " ms]");
  }
  const Micros bt = byteTime();
  auto piece = [&](std::size_t from, std::size_t to, bool cutAfter,
                   std::string pieceNote) {
    const Micros s = start + static_cast<Micros>(from) * bt;
    outbound_.push_back({s, s + wireTime(to - from),
                         reply.bytes.substr(from, to - from), cutAfter,
                         std::move(pieceNote)});
  };
  if (faults_.splitBytes || faults_.splitRandom) {
    // Byte by byte: a read ends before this reply, too, nothing of the
    // previous one shares its first byte's read.
    if (faults_.splitBytes && !outbound_.empty())
      outbound_.back().cutAfter = true;
    std::vector<std::size_t> at;
    if (faults_.splitBytes) {
      for (std::size_t i = 1; i < reply.bytes.size(); ++i)
        at.push_back(i);
    } else {
      at = cuts(reply.bytes.size());
    }
    at.push_back(reply.bytes.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
      const bool last = i + 1 == at.size();
      // Random cuts let the last piece share its read with the start of
      // what follows ("CR LF" and the next line's first bytes).
      piece(from, at[i], !last || faults_.splitBytes,
            last ? "[fault: split] " + note : "[fault: split]");
      from = at[i];
    }
    if (note.empty())
      outbound_.back().note = "[fault: split]";
  } else {
    piece(0, reply.bytes.size(), false, note);
  }
  txFree_ = outbound_.back().end;
}

void SimPort::scheduleGarbageLine(Micros at) {
  std::string line;
  const std::string_view end = device_->lineEnd();
  if (end.empty()) {
    // A binary protocol has no lines: a bogus frame of nine bytes.
    for (int i = 0; i < 9; ++i)
      line.push_back(static_cast<char>(noise_.below(256)));
  } else {
    const std::uint32_t length = 3 + noise_.below(18);
    for (std::uint32_t i = 0; i < length; ++i)
      line.push_back(static_cast<char>(0x21 + noise_.below(0x7F - 0x21)));
    line.append(end);
  }
  Reply junk;
  junk.ready = at;
  junk.bytes = std::move(line);
  junk.note = "[fault: junk line]";
  schedule(std::move(junk), false);
}

std::optional<Micros> SimPort::nextInternal() const {
  std::optional<Micros> t;
  auto consider = [&](std::optional<Micros> c) {
    if (c && *c >= 0 && (!t || *c < *t))
      t = c;
  };
  if (!inbound_.empty())
    consider(inbound_.front().at);
  consider(device_->nextUnasked());
  if (nextGarbageBytes_ >= 0)
    consider(nextGarbageBytes_);
  if (nextGarbageLine_ >= 0)
    consider(nextGarbageLine_);
  return t;
}

std::size_t SimPort::burstEnd() const {
  const Micros gap = IdleBytes * byteTime();
  std::size_t k = 0;
  std::size_t size = outbound_.front().bytes.size();
  while (!outbound_[k].cutAfter && k + 1 < outbound_.size() &&
         outbound_[k + 1].start <= outbound_[k].end + gap && size < MaxBurst) {
    ++k;
    size += outbound_[k].bytes.size();
  }
  return k;
}

Micros SimPort::releaseTime(std::size_t last) const {
  const Outbound &o = outbound_[last];
  return o.cutAfter ? o.end : o.end + IdleBytes * byteTime();
}

std::vector<Chunk> SimPort::take(Micros now) {
  for (;;) {
    const std::optional<Micros> t = nextInternal();
    if (!t || *t > now)
      break;
    const Micros at = *t;
    replies_.clear();
    bool answers = true;
    if (!inbound_.empty() && inbound_.front().at == at) {
      const char byte = inbound_.front().byte;
      inbound_.pop_front();
      device_->receive(byte, at, replies_);
    } else if (device_->nextUnasked() == at) {
      device_->emitUnasked(at, replies_);
      if (!powered_ || at < bootUntil_)
        replies_.clear(); // its lines come due but are never sent
    } else if (nextGarbageBytes_ == at) {
      // 1 to 3 bytes for the next answer; a burst of noise while the line
      // is idle replaces the last one, it does not pile up.
      pendingGarbageBytes_ = 1 + static_cast<int>(noise_.below(3));
      nextGarbageBytes_ =
          at + std::max<Micros>(1, seconds(noise_.exponential(
                                       faults_.garbageBytesPerSecond)));
      answers = false;
    } else {
      scheduleGarbageLine(at);
      nextGarbageLine_ =
          at + std::max<Micros>(1, seconds(noise_.exponential(
                                       faults_.garbageLinesPerSecond)));
      answers = false;
    }
    if (answers)
      for (Reply &r : replies_)
        schedule(std::move(r), true);
  }

  std::vector<Chunk> due;
  while (!outbound_.empty()) {
    const std::size_t last = burstEnd();
    const Micros release = releaseTime(last);
    if (release > now)
      break;
    Chunk chunk{release, {}, {}};
    for (std::size_t i = 0; i <= last; ++i) {
      Outbound &o = outbound_.front();
      chunk.bytes += o.bytes;
      if (!o.note.empty())
        chunk.note += (chunk.note.empty() ? "" : " ") + o.note;
      outbound_.pop_front();
    }
    due.push_back(std::move(chunk));
  }
  return due;
}

std::optional<Micros> SimPort::nextEvent() const {
  std::optional<Micros> t = nextInternal();
  if (!outbound_.empty()) {
    const Micros release = releaseTime(burstEnd());
    if (!t || release < *t)
      t = release;
  }
  return t;
}

void SimPort::cutLine(Micros now, const char *why) {
  inbound_.clear();
  for (const Outbound &o : outbound_)
    if (!o.note.empty() && o.note.find("[value:") != std::string::npos)
      event(now, "answer lost " +
                     printable(o.bytes, device_->lineEnd().empty()) +
                     " [no answer: " + why + "] " + o.note);
  outbound_.clear();
  pendingGarbageBytes_ = 0;
  device_->dropPartialInput();
  rxFree_ = now;
  txFree_ = now;
}

void SimPort::setConnected(bool connected, Micros now) {
  if (connected == connected_)
    return;
  connected_ = connected;
  if (!connected)
    cutLine(now, "cable out");
}

void SimPort::setPowered(bool on, Micros now) {
  if (on == powered_)
    return;
  powered_ = on;
  if (!on) {
    cutLine(now, "power off");
    device_->powerOff(now);
    return;
  }
  device_->powerUp(now);
  bootUntil_ = now + device_->bootTime();
}

} // namespace labsim
