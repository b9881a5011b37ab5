#include "tools/labsim/instruments.h"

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
} // namespace

TemperatureScanner::TemperatureScanner(std::shared_ptr<Plant> plant,
                                       const ModelSettings &s, int address)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 100 + address), s.noise ? 1.0 : 0.0),
      address_(address) {}

std::string TemperatureScanner::valueText(double celsius) {
  const long tenths = std::clamp(std::lround(celsius * 10.0), -99999L, 99999L);
  char text[48]; // room for any long, though the clamp keeps it at 8
  std::snprintf(text, sizeof text, "%c%04ld.%ld", tenths < 0 ? '-' : '+',
                std::labs(tenths) / 10, std::labs(tenths) % 10);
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
  const std::string request = std::move(line_);
  line_.clear();
  if (junk)
    return;
  if (auto text = answer(request, at))
    out.push_back({at + Turnaround, std::move(*text)});
}

std::optional<std::string> TemperatureScanner::answer(const std::string &r,
                                                      Micros at) {
  if (r.size() < 3 || r.size() > 4 || r[0] != '#')
    return std::nullopt;
  const int high = hexValue(r[1]);
  const int low = hexValue(r[2]);
  if (high < 0 || low < 0 || high * 16 + low != address_)
    return std::nullopt;
  plant_->advanceTo(at);
  auto reading = [&](int channel) {
    return valueText(plant_->state().temperature[channel] +
                     noise_.gaussian(ReadingNoise));
  };
  std::string text = ">";
  if (r.size() == 3) {
    for (int c = 0; c < ChannelCount; ++c)
      text += reading(c);
  } else {
    const char channel = r[3];
    if (channel < '0' || channel >= '0' + ChannelCount)
      return std::nullopt;
    text += reading(channel - '0');
  }
  text += '\r';
  return text;
}

} // namespace labsim
