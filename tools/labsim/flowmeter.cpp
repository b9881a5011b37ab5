#include "tools/labsim/instruments.h"

#include "tools/labsim/annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace labsim {

namespace {
constexpr std::size_t MaxMessage = 128;
constexpr double CountNoise = 8;      // counts, about 0.025 %
constexpr int LowFlowCutoff = 32;     // counts, 0.1 % of the range
constexpr int HighestMeasure = 41942; // 131.07 %
constexpr int LowestMeasure = -23593;
constexpr int BroadcastNode = 0x80;

enum StatusCode : int {
  NoError = 0x00,
  CommandError = 0x02,
  ProcessError = 0x03,
  ParameterError = 0x04,
  ParameterTypeError = 0x05,
  ParameterValueError = 0x06,
  ReadOnlyParameter = 0x0D,
};
// The error message of the ASCII link for a message it cannot take apart
// (":01" + code): 3 for a ProPar message whose length byte does not match,
// 4 for characters that are not whole hex bytes.
enum LinkError : int {
  ProtocolError = 0x03,
  CharacterError = 0x04,
};
enum Command : int {
  WriteWithStatus = 0x01,
  WriteWithoutStatus = 0x02,
  Read = 0x04,
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::string hexBytes(std::initializer_list<int> bytes) {
  std::string text;
  char two[3];
  for (int b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b & 0xFF);
    text += two;
  }
  return text;
}

Reply status(int node, int code, int index) {
  Reply r;
  r.bytes = ":" + hexBytes({0x04, node, 0x00, code, index}) + "\r\n";
  r.note = Note("value").add("status", code).add("index", index).text();
  return r;
}

Reply linkError(int code) {
  Reply r;
  r.bytes = ":" + hexBytes({0x01, code}) + "\r\n";
  r.note = Note("value").add("error", code).text();
  return r;
}

// The measured value as signed counts (41943 to 65535 read negative).
int signedCounts(int raw) { return raw > HighestMeasure ? raw - 65536 : raw; }
} // namespace

FlowMeter::FlowMeter(std::shared_ptr<Plant> plant, const ModelSettings &s)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 300), s.noise ? 1.0 : 0.0) {}

std::uint16_t FlowMeter::measureFor(double mgPerS) {
  const double counts = mgPerS / FullScaleMgPerS * 32000.0;
  long value = std::lround(counts);
  value = std::clamp<long>(value, LowestMeasure, HighestMeasure);
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

void FlowMeter::receive(char byte, Micros at, std::vector<Reply> &out) {
  if (byte == ':') { // a new message starts, whatever came before
    message_.clear();
    inMessage_ = true;
    if (!outside_.empty())
      out.push_back(Reply::foreignBytes(at, "outside a message",
                                        std::exchange(outside_, {})));
    return;
  }
  if (!inMessage_) {
    // Ignored by the meter; a program for it sends nothing outside its
    // messages but their line ends.
    if (byte == '\r' || byte == '\n') {
      if (!outside_.empty())
        out.push_back(Reply::foreignBytes(at, "outside a message",
                                          std::exchange(outside_, {}) + byte));
    } else if (outside_.size() < MaxMessage) {
      outside_.push_back(byte);
    }
    return;
  }
  if (byte == '\n') {
    inMessage_ = false;
    std::string hex = std::move(message_);
    message_.clear();
    if (!hex.empty() && hex.back() == '\r')
      hex.pop_back();
    Reply reply = answer(hex, at);
    reply.ready = at + Turnaround;
    out.push_back(std::move(reply));
    return;
  }
  if (message_.size() < MaxMessage)
    message_.push_back(byte);
  else
    inMessage_ = false; // junk: drop it
}

Reply FlowMeter::answer(std::string hex, Micros at) {
  const std::string asked = ":" + hex + "\r\n";
  const std::string spoilt = takeSpoil();
  if (!spoilt.empty() && hex.size() >= 4) {
    if (spoilt == "odd")
      hex.pop_back();
    else if (spoilt == "digit")
      hex[hex.size() - 1] = 'G';
    else if (spoilt == "node")
      hex[2] = hex[2] == '9' ? '8' : '9';
    else { // the length byte one too high
      const int len = hexDigit(hex[0]) * 16 + hexDigit(hex[1]) + 1;
      hex.replace(0, 2, hexBytes({len}));
    }
  }
  Reply r = parse(hex, at);
  if (r.bytes.empty() && r.noAnswer.empty())
    r.noAnswer = "not for this meter";
  if (r.bytes.empty())
    r.request = asked;
  if (!spoilt.empty())
    r.fault = "invalid kind=" + spoilt;
  return r;
}

Reply FlowMeter::parse(const std::string &hex, Micros at) {
  // What is not whole hex bytes, or whose length byte does not match, the
  // link answers with its error message.
  if (hex.size() % 2 != 0)
    return linkError(CharacterError);
  std::vector<int> b;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]);
    const int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0)
      return linkError(CharacterError);
    b.push_back(hi * 16 + lo);
  }
  if (b.size() < 3 || b[0] != static_cast<int>(b.size()) - 1)
    return linkError(ProtocolError);
  const int node = b[1];
  if (node != BroadcastNode && node != OwnNode)
    return Reply::none(0, "other node", "");
  const int command = b[2];
  if (command == WriteWithStatus || command == WriteWithoutStatus) {
    // Process, parameter, value (an int16 here).
    Reply r;
    if (b.size() != 7)
      r = status(node, CommandError, 2);
    else if (b[3] != 0x01)
      r = status(node, ProcessError, 3);
    else if ((b[4] & 0x1F) == 0)
      r = status(node, ReadOnlyParameter, 4);
    else if ((b[4] & 0x1F) != 1)
      r = status(node, ParameterError, 4);
    else if ((b[4] & 0x60) != 0x20)
      r = status(node, ParameterTypeError, 4);
    else if (b[5] * 256 + b[6] > 32000)
      r = status(node, ParameterValueError, 5);
    else {
      setpoint_ = b[5] * 256 + b[6];
      // The index of a good status points to the end of the message.
      r = status(node, NoError, b[0] - 1);
    }
    if (command == WriteWithoutStatus)
      return Reply::none(0, "a write without status answer", "");
    return r;
  }
  if (command != Read)
    return status(node, CommandError, 2);
  // Request: return process, return parameter, process, parameter.
  if (b.size() != 7)
    return status(node, CommandError, 2);
  const int returnProcess = b[3];
  const int returnParameter = b[4];
  const int process = b[5];
  const int parameter = b[6] & 0x1F;
  const int type = b[6] & 0x60;
  if (process != 0x01)
    return status(node, ProcessError, 5);
  if (parameter != 0 && parameter != 1)
    return status(node, ParameterError, 6);
  if (type != 0x20) // both are 16-bit integers
    return status(node, ParameterTypeError, 6);

  int value = setpoint_;
  Note note("value");
  if (parameter == 0) {
    plant_->advanceTo(at);
    const double flow = plant_->state().meterFlow;
    const double counts = flow / FullScaleMgPerS * 32000.0;
    if (std::abs(counts) < LowFlowCutoff)
      value = 0;
    else
      value = measureFor(flow + noise_.gaussian(CountNoise) * FullScaleMgPerS /
                                    32000.0);
    const int c = signedCounts(value);
    note.add("measure", value)
        .add("percent", c / 320.0, 5)
        .add("flow", c / 32000.0 * FullScaleKgPerH, 6);
  } else {
    note.add("setpoint", value).add("percent", value / 320.0, 5);
  }
  Reply r;
  r.bytes = ":" +
            hexBytes({0x06, node, 0x02, returnProcess, returnParameter,
                      (value >> 8) & 0xFF, value & 0xFF}) +
            "\r\n";
  r.note = note.text();
  return r;
}

std::string FlowMeter::stateNote(Micros) {
  return Note("state").add("node", OwnNode).add("setpoint", setpoint_).text();
}

} // namespace labsim
