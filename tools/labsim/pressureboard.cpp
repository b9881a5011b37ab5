#include "tools/labsim/instruments.h"

#include <cmath>
#include <string>

namespace labsim {

namespace {
constexpr double SignalNoise = 0.0003;        // V
constexpr double DifferentialNoise = 0.00002; // V
// Lines that fell due long ago (a run that stood still) are not made up.
constexpr Micros CatchUp = seconds(2);

double volts(double bar) {
  return (bar + PressureBoard::BarOffset) / PressureBoard::BarPerVolt;
}
} // namespace

PressureBoard::PressureBoard(std::shared_ptr<Plant> plant,
                             const ModelSettings &s)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 400), s.noise ? 1.0 : 0.0) {}

void PressureBoard::emitUnasked(Micros now, std::vector<Reply> &out) {
  if (now - next_ > CatchUp)
    next_ += (now - next_) / Period * Period;
  while (next_ <= now) {
    out.push_back({next_, line(next_)});
    next_ += Period;
  }
}

std::string PressureBoard::line(Micros at) {
  plant_->advanceTo(at);
  const PlantState &s = plant_->state();
  const double q = std::abs(s.reactorFlow);
  // Pressure drop over the reactor's frit, and the three line pressures
  // around the system pressure.
  const double differential =
      0.0002 + 0.00003 * q + noise_.gaussian(DifferentialNoise);
  const double system = volts(s.pressure) + noise_.gaussian(SignalNoise);
  const double vessel = volts(s.pressure + 0.3) + noise_.gaussian(SignalNoise);
  const double reactor =
      volts(s.pressure - 0.0005 * q) + noise_.gaussian(SignalNoise);
  const double product =
      volts(s.pressure - 0.001 * q) + noise_.gaussian(SignalNoise);
  return fixedText(differential, 5) + ';' + fixedText(system, 4) + ';' +
         fixedText(vessel, 4) + ';' + fixedText(reactor, 4) + ';' +
         fixedText(product, 4) + ';' +
         std::to_string(static_cast<unsigned>(counter_++)) + "\r\n";
}

} // namespace labsim
