#include "tools/labsim/instruments.h"

#include "tools/labsim/annotate.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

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

void PressureBoard::receive(char byte, Micros at, std::vector<Reply> &out) {
  if (byte == '\n' && input_.empty())
    return; // the LF of a CR LF, told with its line
  input_.push_back(byte);
  if (byte == '\r' || byte == '\n' || input_.size() >= 64)
    out.push_back(Reply::foreignBytes(at, "the board takes no commands",
                                      std::exchange(input_, {})));
}

void PressureBoard::emitUnasked(Micros now, std::vector<Reply> &out) {
  if (now - next_ > CatchUp)
    next_ += (now - next_) / Period * Period;
  while (next_ <= now) {
    Reply r;
    r.ready = next_;
    r.bytes = line(next_);
    r.note = note(r.bytes);
    out.push_back(std::move(r));
    next_ += Period;
  }
}

std::string PressureBoard::note(const std::string &line) {
  // The pressures the sent signals stand for, by the station's calibration.
  double v[5] = {};
  std::size_t from = 0;
  for (double &x : v) {
    const std::size_t semi = line.find(';', from);
    const std::string field = line.substr(from, semi - from);
    std::from_chars(field.data(), field.data() + field.size(), x);
    from = semi + 1;
  }
  auto bar = [](double volts) { return volts * BarPerVolt - BarOffset; };
  return Note("value")
      .add("differential", v[0], 5)
      .add("pressure", bar(v[1]), 6)
      .add("vessel", bar(v[2]), 6)
      .add("reactor", bar(v[3]), 6)
      .add("product", bar(v[4]), 6)
      .text();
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
  // The wire form has a "." whatever the locale of a host process.
  std::string text = fixedText(differential, 5) + ";" + fixedText(system, 4) +
                     ";" + fixedText(vessel, 4) + ";" + fixedText(reactor, 4) +
                     ";" + fixedText(product, 4) + ";" +
                     std::to_string(counter_++) + "\r\n";
  return text;
}

} // namespace labsim
