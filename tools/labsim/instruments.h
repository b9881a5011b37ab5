#pragma once
// The simulated instruments. Each one is a Device for a SimPort; the
// station's five read and drive one shared Plant, the stepper module of the
// syringe pump stands alone.

#include "tools/labsim/noise.h"
#include "tools/labsim/plant.h"
#include "tools/labsim/simport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace labsim {

// A value with a fixed number of decimals and a "." as instruments send it,
// right-aligned in `width` characters. printf would follow LC_NUMERIC, which
// a process that links the models with Qt takes from LANG.
std::string fixedText(double value, int decimals, int width = 0);

// Analog input module with eight thermocouple inputs (type K, one
// decimal): "#AAN" + CR reads channel N, "#AA" + CR all eight. It answers
// only its own address and ignores what it cannot parse.
class TemperatureScanner : public Device {
public:
  static constexpr Micros Turnaround = millis(2);
  TemperatureScanner(std::shared_ptr<Plant> plant, const ModelSettings &s,
                     int address = 2);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override { line_.clear(); }
  std::string_view lineEnd() const override { return "\r"; }
  std::string_view description() const override {
    return "temperature scanner";
  }
  // The seven data characters of one reading: sign, four digits, point,
  // one digit ("+0123.4"), held to the range the field can show.
  static std::string valueText(double celsius);

private:
  std::optional<std::string> answer(const std::string &request, Micros at);
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  int address_;
  std::string line_;
  bool overlong_ = false;
};

// Motor controller of the gear pump (ASCII commands ended by CR, blanks
// ignored, any case). "V<n>" sets the speed, which the motor follows with a
// finite acceleration; "GN", "GRC" and "GV" answer a decimal + CR LF;
// "SOR<n>" picks the setpoint source, "EN"/"DI" enable and disable the
// drive, "ANSW<n>" switches "OK" confirmations on.
class PumpController : public Device {
public:
  static constexpr Micros Turnaround = millis(1);
  static constexpr int MaxSpeed = 30000;
  PumpController(std::shared_ptr<Plant> plant, const ModelSettings &s);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override { line_.clear(); }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override {
    return "gear pump controller";
  }

private:
  std::string execute(const std::string &command, Micros at);
  void applySetpoint();
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  std::string line_;
  int source_ = 0; // 0: the serial line sets the speed
  int serialSetpoint_ = 0;
  bool enabled_ = true;
  int answerMode_ = 0;
};

// Coriolis mass flow meter on ProPar ASCII (":" + hex bytes + CR LF). Reads
// of process 1, parameters 0 (measure) and 1 (setpoint) as 16-bit integers
// get ":06" node "02" + the return process and parameter + four hex digits;
// what it cannot serve gets a status message.
class FlowMeter : public Device {
public:
  static constexpr Micros Turnaround = millis(2);
  static constexpr int OwnNode = 3;
  // 32000 counts are 100 % of the range, 200/60 kg/h.
  static constexpr double FullScaleMgPerS = 200.0 / 60.0 * 1e6 / 3600.0;
  FlowMeter(std::shared_ptr<Plant> plant, const ModelSettings &s);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override {
    message_.clear();
    inMessage_ = false;
  }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override {
    return "Coriolis flow meter";
  }
  // The measured value for a flow in mg/s: 0..41942, negative flows
  // counted down from 65536 (two's complement), near-zero flow cut to 0.
  static std::uint16_t measureFor(double mgPerS);

private:
  std::optional<std::string> answer(const std::string &hex, Micros at);
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  std::string message_;
  bool inMessage_ = false;
};

// Pressure measurement board: sends a line of six ";"-separated values with
// CR LF five times a second, unasked: the differential pressure and the
// system pressure sensor signals in V, the pressures of the feed vessel,
// the reactor and the product line in V, and a line counter.
class PressureBoard : public Device {
public:
  static constexpr Micros Period = millis(200);
  // The station's calibration of the system pressure signal.
  static constexpr double BarPerVolt = 3.217430763;
  static constexpr double BarOffset = 1.480525224;
  PressureBoard(std::shared_ptr<Plant> plant, const ModelSettings &s);
  void receive(char, Micros, std::vector<Reply> &) override {}
  void emitUnasked(Micros now, std::vector<Reply> &out) override;
  std::optional<Micros> nextUnasked() const override { return next_; }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override { return "pressure board"; }

private:
  std::string line(Micros at);
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  Micros next_ = Period;
  std::uint16_t counter_ = 0;
};

// Laboratory balance: sends its reading four times a second, unasked, as
// two blanks, the value in ten characters (three decimals), a blank, the
// stability marker ("g" when stable, a blank while the mass moves) and
// CR LF; "t" + CR tares it. It zeroes itself when switched on.
class Balance : public Device {
public:
  static constexpr Micros Period = millis(250);
  static constexpr double StableSpan = 0.005; // g over the last second
  Balance(std::shared_ptr<Plant> plant, const ModelSettings &s);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void emitUnasked(Micros now, std::vector<Reply> &out) override;
  std::optional<Micros> nextUnasked() const override { return next_; }
  void dropPartialInput() override { line_.clear(); }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override { return "balance"; }
  static std::string lineFor(double grams, bool stable);

private:
  std::string line(Micros at);
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  Micros next_ = Period;
  double zero_;
  std::string line_;
  std::array<double, 5> recent_{}; // the readings of the last second
  std::size_t seen_ = 0;
};

// TMCL stepper module (9-byte frames, checksum), one motor, address 1. Moves
// run at the set maximum positioning speed, 30.41962 steps/s per unit,
// without ramps; replies come at once.
class StepperModule : public Device {
public:
  static constexpr Micros Turnaround = millis(1);
  static constexpr double StepsPerSecondPerUnit = 30.41962;
  // A frame whose bytes are further apart than this is started afresh.
  static constexpr Micros FrameGap = millis(100);
  static constexpr int MaxSpeedUnits = 2047;
  enum Status : std::uint8_t {
    WrongChecksum = 1,
    InvalidCommand = 2,
    WrongType = 3,
    InvalidValue = 4,
    Success = 100
  };
  explicit StepperModule(int address = 1, int hostAddress = 2);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override { frame_.clear(); }
  std::string_view lineEnd() const override { return ""; }
  std::string_view description() const override {
    return "TMCL stepper module";
  }

  // State, also for tests.
  std::int32_t position(Micros at) const;
  bool moving(Micros at) const;
  int maxSpeed() const { return maxSpeed_; }

  // Frame helpers: a command frame and the reply frame with its checksum.
  static std::string frame(std::uint8_t address, std::uint8_t command,
                           std::uint8_t type, std::uint8_t motor,
                           std::int32_t value);

private:
  enum class Mode { Idle, Position, Velocity };
  std::string execute(const std::string &frame, Micros at);
  void rebase(Micros at);
  double stepsPerSecond() const;

  int address_;
  int hostAddress_;
  std::string frame_;
  Micros lastByte_ = 0;
  Mode mode_ = Mode::Idle;
  double origin_ = 0; // position at originTime_, steps
  Micros originTime_ = 0;
  std::int64_t target_ = 0;
  int velocity_ = 0;   // velocity mode, units, signed
  int maxSpeed_ = 100; // axis parameter 4
  int maxAccel_ = 100; // axis parameter 5
};

} // namespace labsim
