#include "tools/labsim/instruments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace labsim {

namespace {
constexpr std::size_t MaxMessage = 128;
constexpr double CountNoise = 8;      // counts, about 0.025 %
constexpr int LowFlowCutoff = 32;     // counts, 0.1 % of the range
constexpr int HighestMeasure = 41942; // 131.07 %
constexpr int LowestMeasure = -23593;
constexpr int BroadcastNode = 0x80;

enum StatusCode : int {
  CommandError = 0x02,
  ProcessError = 0x03,
  ParameterError = 0x04,
  ParameterTypeError = 0x05,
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

std::string status(int node, int code, int index) {
  return ":" + hexBytes({0x04, node, 0x00, code, index}) + "\r\n";
}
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
    return;
  }
  if (!inMessage_)
    return;
  if (byte == '\n') {
    inMessage_ = false;
    std::string hex = std::move(message_);
    message_.clear();
    if (!hex.empty() && hex.back() == '\r')
      hex.pop_back();
    if (auto text = answer(hex, at))
      out.push_back({at + Turnaround, std::move(*text)});
    return;
  }
  if (message_.size() < MaxMessage)
    message_.push_back(byte);
  else
    inMessage_ = false; // junk: drop it
}

std::optional<std::string> FlowMeter::answer(const std::string &hex,
                                             Micros at) {
  // A message that is not whole hex bytes, or whose length byte does not
  // match, is line noise: no answer.
  if (hex.size() < 6 || hex.size() % 2 != 0)
    return std::nullopt;
  std::vector<int> b;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]);
    const int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    b.push_back(hi * 16 + lo);
  }
  if (b[0] != static_cast<int>(b.size()) - 1)
    return std::nullopt;
  const int node = b[1];
  if (node != BroadcastNode && node != OwnNode)
    return std::nullopt; // for another instrument on the bus
  const int command = b[2];
  if (command != 0x04)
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

  int value = 0; // the setpoint of a meter without a valve stays 0
  if (parameter == 0) {
    plant_->advanceTo(at);
    const double flow = plant_->state().meterFlow;
    const double counts = flow / FullScaleMgPerS * 32000.0;
    if (std::abs(counts) < LowFlowCutoff)
      value = 0;
    else
      value = measureFor(flow + noise_.gaussian(CountNoise) * FullScaleMgPerS /
                                    32000.0);
  }
  return ":" +
         hexBytes({0x06, node, 0x02, returnProcess, returnParameter,
                   (value >> 8) & 0xFF, value & 0xFF}) +
         "\r\n";
}

} // namespace labsim
