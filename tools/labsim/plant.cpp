#include "tools/labsim/plant.h"

#include "tools/labsim/annotate.h"

#include <algorithm>
#include <cmath>

namespace labsim {

namespace {

constexpr double Dt = static_cast<double>(Plant::Step) / 1e6;

// Share of the way to its target a first-order lag covers in one step.
constexpr double lag(double tau) { return Dt / (tau + Dt); }

constexpr double MeterLag = lag(0.3);   // the meter's tube and filter
constexpr double ReactorLag = lag(5.0); // pressure and heat follow slower

// A slow wander around a mean (Ornstein-Uhlenbeck), for the room, the
// cryostat and the nitrogen pressure.
struct Wander {
  double mean;
  double tau;   // s
  double sigma; // standard deviation it settles at
};
constexpr Wander AmbientWander{21.5, 900, 0.3};
constexpr Wander CoolantWander{DefaultCoolant, 300, 0.1}; // around the bath
constexpr Wander PressureWander{8.0, 600, 0.02};

double wander(double x, const Wander &w, Noise &noise) {
  const double kick = w.sigma * std::sqrt(2.0 / w.tau) * std::sqrt(Dt);
  return x + (w.mean - x) * Dt / w.tau + noise.gaussian(kick);
}

struct Targets {
  std::array<double, ChannelCount> value;
  std::array<double, ChannelCount> tau;
};

Targets targets(const PlantState &s) {
  const double q = std::abs(s.reactorFlow);
  const double n = std::abs(s.pumpSpeed);
  const double reactor = s.temperature[Reactor];
  Targets t{};
  // The alkylation gives off heat with the feed; the jacket takes it away.
  t.value[Reactor] = s.coolant + 2.0 + 0.015 * q;
  t.tau[Reactor] = 60;
  t.value[ReactorWall] = 0.5 * (reactor + s.coolant);
  t.tau[ReactorWall] = 20;
  t.value[Feed] = s.ambient;
  t.tau[Feed] = 120;
  t.value[Product] = 0.8 * reactor + 0.2 * s.ambient;
  t.tau[Product] = 30;
  t.value[CoolantIn] = s.coolant;
  t.tau[CoolantIn] = 5;
  t.value[CoolantOut] = s.coolant + 0.4 + 0.006 * q;
  t.tau[CoolantOut] = 20;
  // Evaporating more product cools the evaporator.
  t.value[Evaporator] = 45.0 - 0.01 * q;
  t.tau[Evaporator] = 40;
  // The magnetic coupling warms with the pump speed.
  t.value[Coupling] = s.ambient + 1.5 + 0.03 * n;
  t.tau[Coupling] = 300;
  return t;
}

} // namespace

Plant::Plant(const ModelSettings &settings)
    : noise_(mixSeed(settings.seed, 0), settings.noise ? 1.0 : 0.0) {
  settle();
}

void Plant::settle() {
  // Start in the steady state of a plant at rest. The reactor first, the
  // temperatures that follow it after.
  for (int pass = 0; pass < 2; ++pass) {
    const Targets t = targets(state_);
    state_.temperature = t.value;
  }
}

void Plant::advanceTo(Micros t) {
  while (time_ + Step <= t) {
    time_ += Step;
    if (!frozen_)
      step();
  }
}

void Plant::step() {
  PlantState &s = state_;
  const double speedStep = Acceleration * Dt;
  s.pumpSpeed +=
      std::clamp(s.pumpSetpoint - s.pumpSpeed, -speedStep, speedStep);

  // Forwards the pump draws from the vessel while there is feed in it;
  // backwards it returns what is in the line.
  double q = s.pumpSpeed * MgPerRevolution / 60.0; // mg/s
  if ((q > 0 && s.vesselContents <= 0) || (q < 0 && s.downstream <= 0))
    q = 0;
  const double grams = q * Dt / 1000.0;
  s.vesselContents = std::max(0.0, s.vesselContents - grams);
  s.downstream = std::max(0.0, s.downstream + grams);
  s.flow = q;
  s.meterFlow += (q - s.meterFlow) * MeterLag;
  s.reactorFlow += (q - s.reactorFlow) * ReactorLag;

  s.ambient = wander(s.ambient, AmbientWander, noise_);
  const double most = CryostatRate * Dt;
  s.bath += std::clamp(s.coolantSetpoint - s.bath, -most, most);
  Wander coolantWander = CoolantWander;
  coolantWander.mean = s.bath;
  s.coolant = wander(s.coolant, coolantWander, noise_);
  s.pressureShift += s.pressureDrift * Dt;
  Wander pressureWander = PressureWander;
  pressureWander.mean += s.pressureShift;
  s.basePressure =
      std::max(0.0, wander(s.basePressure, pressureWander, noise_) +
                        s.pressureDrift * Dt);
  s.pressure = s.basePressure + PressurePerFlow * std::abs(s.reactorFlow);

  const Targets t = targets(s);
  for (int c = 0; c < ChannelCount; ++c)
    s.temperature[c] += (t.value[c] - s.temperature[c]) * lag(t.tau[c]);
}

const char *sensorName(Sensor s) {
  switch (s) {
  case Sensor::Ok:
    return "ok";
  case Sensor::Broken:
    return "broken";
  case Sensor::OverRange:
    return "over_range";
  case Sensor::UnderRange:
    return "under_range";
  }
  return "?";
}

std::string Plant::stateNote() const {
  const PlantState &s = state_;
  Note n("state");
  n.add("setpoint", s.pumpSetpoint, 1)
      .add("speed", s.pumpSpeed, 2)
      .add("current", pumpCurrent(), 2)
      .add("feed", s.vesselContents, 3)
      .add("gross", vesselGross(), 3)
      .add("downstream", s.downstream, 3)
      .add("flow", s.flow, 2)
      .add("meter_flow", s.meterFlow, 2)
      .add("reactor_flow", s.reactorFlow, 2)
      .add("pressure", s.pressure, 4)
      .add("base_pressure", s.basePressure, 4)
      .add("drift", s.pressureDrift * 60.0, 4)
      .add("ambient", s.ambient, 3)
      .add("coolant", s.coolant, 3)
      .add("coolant_setpoint", s.coolantSetpoint, 3);
  for (int c = 0; c < ChannelCount; ++c)
    n.add("t" + std::to_string(c), s.temperature[c], 3);
  for (int c = 0; c < ChannelCount; ++c)
    if (s.sensorOffset[c] != 0)
      n.add("offset" + std::to_string(c), s.sensorOffset[c], 3);
  for (int c = 0; c < ChannelCount; ++c)
    if (s.sensor[c] != Sensor::Ok)
      n.add("sensor" + std::to_string(c), sensorName(s.sensor[c]));
  return n.text();
}

double Plant::pumpCurrent() const {
  const PlantState &s = state_;
  double current = 0;
  if (std::abs(s.pumpSpeed) >= 0.5) {
    const double load = 28 + 0.25 * std::abs(s.pumpSpeed) +
                        3 * std::max(0.0, s.pressure - s.basePressure);
    current = s.pumpSpeed > 0 ? load : -load;
  }
  const double ahead = s.pumpSetpoint - s.pumpSpeed;
  if (std::abs(ahead) >= 0.5) // accelerating takes torque
    current += ahead > 0 ? 12 : -12;
  return current;
}

} // namespace labsim
