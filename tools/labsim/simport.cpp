#include "tools/labsim/simport.h"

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
  if (!connected_)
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

void SimPort::schedule(Reply reply, bool isAnswer) {
  if (!connected_ || faults_.silent || reply.bytes.empty())
    return;
  if (isAnswer) {
    ++answers_;
    if (pendingGarbageBytes_ > 0) {
      std::string junk;
      for (int i = 0; i < pendingGarbageBytes_; ++i)
        junk.push_back(static_cast<char>(noise_.below(256)));
      reply.bytes.insert(
          noise_.below(static_cast<std::uint32_t>(reply.bytes.size()) + 1),
          junk);
      pendingGarbageBytes_ = 0;
    }
  }
  if (txFree_ - reply.ready > MaxBacklog)
    return;
  Micros start = std::max(reply.ready, txFree_);
  if (isAnswer && faults_.stallEvery > 0 &&
      answers_ % static_cast<std::uint64_t>(faults_.stallEvery) == 0)
    start += faults_.stallFor;
  if (faults_.splitBytes) {
    const Micros bt = byteTime();
    for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
      const Micros s = start + static_cast<Micros>(i) * bt;
      outbound_.push_back({s, s + bt, std::string(1, reply.bytes[i]), true});
    }
  } else {
    outbound_.push_back(
        {start, start + wireTime(reply.bytes.size()), reply.bytes, false});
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
  schedule({at, std::move(line)}, false);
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
  if (outbound_.front().alone)
    return 0;
  const Micros gap = IdleBytes * byteTime();
  std::size_t k = 0;
  std::size_t size = outbound_.front().bytes.size();
  while (k + 1 < outbound_.size() && !outbound_[k + 1].alone &&
         outbound_[k + 1].start <= outbound_[k].end + gap && size < MaxBurst) {
    ++k;
    size += outbound_[k].bytes.size();
  }
  return k;
}

Micros SimPort::releaseTime(std::size_t last) const {
  const Outbound &o = outbound_[last];
  return o.alone ? o.end : o.end + IdleBytes * byteTime();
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
    } else if (nextGarbageBytes_ == at) {
      pendingGarbageBytes_ += 1 + static_cast<int>(noise_.below(3));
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
    Chunk chunk{release, {}};
    for (std::size_t i = 0; i <= last; ++i) {
      chunk.bytes += outbound_.front().bytes;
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

void SimPort::setConnected(bool connected, Micros now) {
  if (connected == connected_)
    return;
  connected_ = connected;
  if (!connected) {
    inbound_.clear();
    outbound_.clear();
    pendingGarbageBytes_ = 0;
    device_->dropPartialInput();
    rxFree_ = now;
    txFree_ = now;
  }
}

} // namespace labsim
