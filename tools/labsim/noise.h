#pragma once
// Seedable randomness for the simulated instruments. Every instrument and
// every fault draws from a stream of its own, so a run with the same seed
// gives the same values whatever the other instruments are asked.

#include <cstdint>
#include <random>

namespace labsim {

// A well-mixed seed for one stream of a run (splitmix64 of seed + stream).
std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t stream);

class Noise {
public:
  // scale multiplies every gaussian draw; 0 makes the values exact.
  explicit Noise(std::uint64_t seed, double scale = 1.0);

  double uniform();                     // [0, 1)
  double gaussian(double sigma);        // mean 0, sigma * scale
  std::uint32_t below(std::uint32_t n); // 0 .. n-1, n > 0
  // Waiting time in seconds until the next event of a Poisson process.
  double exponential(double ratePerSecond);
  double scale() const { return scale_; }

private:
  std::mt19937_64 engine_;
  double scale_;
};

} // namespace labsim
