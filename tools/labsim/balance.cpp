#include "tools/labsim/instruments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace labsim {

std::string fixedText(double value, int decimals, int width) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value,
                               std::chars_format::fixed, decimals);
  std::string out(text, r.ec == std::errc() ? r.ptr : text);
  if (static_cast<int>(out.size()) < width)
    out.insert(0, static_cast<std::size_t>(width) - out.size(), ' ');
  return out;
}

namespace {
constexpr double ReadingNoise = 0.0005; // g
constexpr Micros CatchUp = seconds(2);
constexpr std::size_t MaxCommand = 16;
} // namespace

Balance::Balance(std::shared_ptr<Plant> plant, const ModelSettings &s)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 500), s.noise ? 1.0 : 0.0),
      zero_(plant_->vesselGross()) {}

std::string Balance::lineFor(double grams, bool stable) {
  // Ten characters from position 3 hold the value, position 14 the marker.
  const double shown =
      std::round(std::clamp(grams, -99999.999, 99999.999) * 1000.0) / 1000.0;
  // Adding 0.0 turns a negative zero into "0.000", not "-0.000".
  return "  " + fixedText(shown + 0.0, 3, 10) + ' ' + (stable ? 'g' : ' ') +
         "\r\n";
}

void Balance::receive(char byte, Micros at, std::vector<Reply> &) {
  if (byte == '\n')
    return;
  if (byte != '\r') {
    if (line_.size() < MaxCommand)
      line_.push_back(byte);
    return;
  }
  const bool tare = line_ == "t" || line_ == "T";
  line_.clear();
  if (tare) {
    plant_->advanceTo(at);
    zero_ = plant_->vesselGross();
  }
}

void Balance::emitUnasked(Micros now, std::vector<Reply> &out) {
  if (now - next_ > CatchUp)
    next_ += (now - next_) / Period * Period;
  while (next_ <= now) {
    out.push_back({next_, line(next_)});
    next_ += Period;
  }
}

std::string Balance::line(Micros at) {
  plant_->advanceTo(at);
  const double reading = std::round((plant_->vesselGross() - zero_ +
                                     noise_.gaussian(ReadingNoise)) *
                                    1000.0) /
                         1000.0;
  // Stable when the readings of the last second stay within a few digits.
  recent_[seen_ % recent_.size()] = reading;
  ++seen_;
  bool stable = seen_ >= recent_.size();
  if (stable) {
    const auto [low, high] =
        std::minmax_element(recent_.begin(), recent_.end());
    stable = *high - *low <= StableSpan + 1e-9;
  }
  return lineFor(reading, stable);
}

} // namespace labsim
