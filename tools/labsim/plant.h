#pragma once
// The reactor plant behind the station's instruments, as one small
// time-stepped model: the gear pump draws the feed from the vessel on the
// balance, the liquid runs through the flow meter into the reactor, the
// pressure rises with the flow, and the temperatures follow the reaction
// heat, the coolant and the room. The instruments read it; the pump
// controller drives it.

#include "tools/labsim/noise.h"
#include "tools/labsim/simport.h"

#include <array>
#include <string>

namespace labsim {

struct ModelSettings {
  std::uint64_t seed = 1;
  bool noise = true; // off: exact values, for tests
};

// Temperature channels of the scanner, in the order of its inputs.
enum TemperatureChannel {
  ReactorWall = 0, // "S:Reaktor"
  Feed,            // "Edukt"
  Reactor,         // "Reaktor"
  Product,         // "Produkt"
  CoolantIn,       // "Kühlung-ein"
  CoolantOut,      // "Kühlung-aus"
  Evaporator,      // "Verdampfer"
  Coupling,        // "Kupplung" (the pump's magnetic coupling)
  ChannelCount
};

// What a thermocouple input gives: its temperature, or one of the states
// the module reports instead of a reading.
enum class Sensor { Ok, Broken, OverRange, UnderRange };

// A cold alkylation run: the coolant circuit and the reactor run below 0 °C.
constexpr double DefaultCoolant = -8.0;

struct PlantState {
  double pumpSetpoint = 0;      // 1/min the motor is driven towards
  double pumpSpeed = 0;         // actual 1/min, negative backwards
  double vesselContents = 1500; // g of feed in the vessel
  double downstream = 20;       // g past the pump that can run back
  double flow = 0;              // mg/s through the pump, + out of the vessel
  double meterFlow = 0;         // mg/s as the meter's tube sees it
  double reactorFlow = 0;       // mg/s as the reactor feels it (slower)
  double basePressure = 8.0;    // bar without flow (nitrogen blanket)
  double pressure = 8.0;        // bar
  double ambient = 21.5;        // °C
  // The cryostat of a cold run: its bath moves to the setpoint at a
  // finite rate, the coolant wanders around the bath.
  double coolantSetpoint = DefaultCoolant; // °C
  double bath = DefaultCoolant;            // °C
  double coolant = DefaultCoolant;         // °C from the cryostat
  std::array<double, ChannelCount> temperature{};
  // Set by the trainer: added to what the scanner reads, °C.
  std::array<double, ChannelCount> sensorOffset{};
  // Set by the trainer: a thermocouple broken or a channel out of range.
  std::array<Sensor, ChannelCount> sensor{};
  // Scanner channels that answer nothing to their own request (a loose
  // terminal, a failed input); the other channels answer on.
  std::array<bool, ChannelCount> channelSilent{};
  // Set by the trainer: the nitrogen pressure drifts by this, bar/s.
  double pressureDrift = 0;
  double pressureShift = 0; // bar the drift has moved its mean so far
};

// "ok", "broken", "over_range", "under_range": for the log.
const char *sensorName(Sensor s);

class Plant {
public:
  // The model steps on a fixed grid, so its course does not depend on
  // when and how often the instruments look.
  static constexpr Micros Step = millis(10);
  static constexpr double Acceleration = 200;      // (1/min) per second
  static constexpr double MgPerRevolution = 60;    // 0.1 ml of 0.6 g/ml
  static constexpr double VesselTare = 850;        // g, the empty vessel
  static constexpr double PressurePerFlow = 0.004; // bar per mg/s
  static constexpr double CryostatRate = 2.0 / 60; // K/s the bath moves

  explicit Plant(const ModelSettings &settings);

  // Runs the model up to t; earlier times leave it where it is.
  void advanceTo(Micros t);
  Micros time() const { return time_; }

  PlantState &state() { return state_; }
  const PlantState &state() const { return state_; }
  // Frozen, only the clock moves: tests set the state and read it back.
  void setFrozen(bool frozen) { frozen_ = frozen; }

  // What stands on the balance, in g.
  double vesselGross() const { return VesselTare + state_.vesselContents; }
  // The motor current for the present speed and load, mA, signed.
  double pumpCurrent() const;
  // The whole state as one "[state: key=value ...]" note for the log.
  std::string stateNote() const;

private:
  void step();
  void settle();

  PlantState state_;
  Noise noise_;
  Micros time_ = 0;
  bool frozen_ = false;
};

} // namespace labsim
