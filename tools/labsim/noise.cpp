#include "tools/labsim/noise.h"

#include <cmath>
#include <limits>

namespace labsim {

std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Noise::Noise(std::uint64_t seed, double scale) : engine_(seed), scale_(scale) {}

// The standard distributions differ between library versions; these few
// lines keep a seeded run the same on every build.
double Noise::uniform() {
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

double Noise::gaussian(double sigma) {
  if (scale_ == 0.0 || sigma == 0.0)
    return 0.0;
  const double u1 = 1.0 - uniform(); // (0, 1]
  const double u2 = uniform();
  const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  return z * sigma * scale_;
}

std::uint32_t Noise::below(std::uint32_t n) {
  return static_cast<std::uint32_t>(uniform() * n);
}

double Noise::exponential(double ratePerSecond) {
  if (ratePerSecond <= 0.0)
    return std::numeric_limits<double>::infinity();
  return -std::log(1.0 - uniform()) / ratePerSecond;
}

} // namespace labsim
