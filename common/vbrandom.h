#pragma once
// The uniform generator the original charts used, so a test trace repeats
// exactly after every start: x <- (x * 16598013 + 12820163) mod 2^24.

#include <cstdint>

namespace lab {

class VbRandom {
public:
  static constexpr std::uint32_t Seed = 327680;
  // Next value in [0, 1).
  double next() {
    state_ = (state_ * 16598013u + 12820163u) & 0xFFFFFFu;
    return static_cast<double>(state_) / 16777216.0;
  }
  void reset() { state_ = Seed; }

private:
  std::uint32_t state_ = Seed;
};

} // namespace lab
