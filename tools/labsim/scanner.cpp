#include "tools/labsim/instruments.h"

#include "tools/labsim/annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace labsim {

namespace {
// The module's input buffer; a longer line is junk and gets no answer.
constexpr std::size_t MaxRequest = 32;
constexpr double ReadingNoise = 0.05; // °C

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}
// Why a complete line is none that a program for the module sends: every
// command of the module family starts with one of its four lead characters
// and is printable text without blanks.
const char *foreignRequest(const std::string &line) {
  if (line.empty())
    return nullptr;
  if (line[0] != '#' && line[0] != '$' && line[0] != '%' && line[0] != '@')
    return "no command of the module starts so";
  for (char c : line)
    if (c <= ' ' || c > '~')
      return "a character no command of the module has";
  return nullptr;
}
} // namespace

TemperatureScanner::TemperatureScanner(std::shared_ptr<Plant> plant,
                                       const ModelSettings &s, int address)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 100 + address), s.noise ? 1.0 : 0.0),
      address_(address) {}

long TemperatureScanner::tenthsFor(double celsius) {
  return std::clamp(std::lround(celsius * 10.0), -99999L, 99999L);
}

std::string TemperatureScanner::textForTenths(long tenths) {
  char text[48]; // room for any long, though the clamp keeps it at 8
  std::snprintf(text, sizeof text, "%c%04ld.%ld", tenths < 0 ? '-' : '+',
                std::labs(tenths) / 10, std::labs(tenths) % 10);
  return text;
}

std::string TemperatureScanner::valueText(double celsius) {
  return textForTenths(tenthsFor(celsius));
}

std::string TemperatureScanner::outOfBoundsText(Sensor state) {
  // In engineering units the module marks an input beyond its range with
  // "+9999" above and "-0000" below; a broken thermocouple's burn-out
  // current drives the input upscale, so it reads as above the range.
  return state == Sensor::UnderRange ? "-0000" : "+9999";
}

std::string TemperatureScanner::invalidAnswer() const {
  char text[8];
  std::snprintf(text, sizeof text, "?%02X\r", address_ & 0xFF);
  return text;
}

void TemperatureScanner::receive(char byte, Micros at,
                                 std::vector<Reply> &out) {
  if (byte != '\r') {
    if (line_.size() < MaxRequest)
      line_.push_back(byte);
    else
      overlong_ = true;
    return;
  }
  const bool junk = overlong_;
  overlong_ = false;
  if (const char *why = foreignRequest(line_)) {
    out.push_back(Reply::foreignBytes(at, why, line_ + "\r"));
    line_.clear();
    return;
  }
  std::string request = std::move(line_);
  line_.clear();
  if (junk) {
    out.push_back(Reply::none(at, "syntax error", request + "\r"));
    return;
  }
  answer(request, at, out);
}

void TemperatureScanner::answer(std::string r, Micros at,
                                std::vector<Reply> &out) {
  const std::string asked = r + "\r";
  const std::string spoilt = takeSpoil();
  std::string fault;
  if (!spoilt.empty() && r.size() >= 3) {
    fault = "invalid kind=" + spoilt;
    if (spoilt == "address")
      r[1] = r[1] == 'F' ? 'E' : 'F';
    else if (r.size() == 4)
      r[3] = '9';
    else
      r += '9';
  }
  auto none = [&](const char *why) {
    out.push_back(Reply::none(at + Turnaround, why, asked));
  };
  if (r.empty())
    return; // a bare CR
  if (r.size() < 3 || (r[0] != '#' && r[0] != '$'))
    return none("syntax error");
  const int high = hexValue(r[1]);
  const int low = hexValue(r[2]);
  if (high < 0 || low < 0)
    return none("syntax error");
  if (high * 16 + low != address_)
    return none("other address");
  Reply reply;
  reply.ready = at + Turnaround;
  reply.fault = fault;
  auto invalid = [&] {
    // A valid address, but an operation the module does not have.
    reply.bytes = invalidAnswer();
    reply.note = Note("value").add("answer", "invalid").text();
    out.push_back(std::move(reply));
  };
  if (r[0] == '$') {
    if (r.size() == 4 && (r[3] == 'M' || r[3] == 'm')) {
      reply.bytes = "!" + r.substr(1, 2) + ModuleName + "\r";
      reply.note = Note("value").add("module", ModuleName).text();
      out.push_back(std::move(reply));
      return;
    }
    return invalid();
  }
  if (r.size() > 4)
    return none("syntax error");
  plant_->advanceTo(at);
  const PlantState &s = plant_->state();
  // One channel's data text, and the note's word for it.
  auto reading = [&](int channel, Note &n, const std::string &key) {
    const double celsius = s.temperature[channel] + s.sensorOffset[channel] +
                           noise_.gaussian(ReadingNoise);
    const Sensor state = s.sensor[channel] != Sensor::Ok
                             ? s.sensor[channel]
                             : (celsius > RangeHigh  ? Sensor::OverRange
                                : celsius < RangeLow ? Sensor::UnderRange
                                                     : Sensor::Ok);
    if (state == Sensor::Ok) {
      const long t = tenthsFor(celsius);
      n.add(key, static_cast<double>(t) / 10.0, 1);
      return textForTenths(t);
    }
    n.add(key, sensorName(state));
    return outOfBoundsText(state);
  };
  std::string bytes = ">";
  Note note("value");
  if (r.size() == 3) {
    note.add("channel", "all");
    for (int c = 0; c < ChannelCount; ++c)
      bytes += reading(c, note, "t" + std::to_string(c));
  } else {
    const char channel = r[3];
    if (channel >= '0' + ChannelCount && channel <= '9')
      return invalid();
    if (channel < '0' || channel > '9')
      return none("syntax error");
    if (s.channelSilent[static_cast<std::size_t>(channel - '0')])
      return none("channel silent");
    note.add("channel", channel - '0');
    bytes += reading(channel - '0', note, "temperature");
  }
  reply.bytes = bytes + "\r";
  reply.note = note.text();
  out.push_back(std::move(reply));
}

} // namespace labsim
