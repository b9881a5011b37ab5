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

// Analog input module with eight thermocouple inputs (type K, one
// decimal): "#AAN" + CR reads channel N, "#AA" + CR all eight, "$AAM" + CR
// its name. A channel it lacks (8, 9) or another command for its address
// gets "?AA" + CR; another address or a syntax error gets nothing. An
// input beyond the thermocouple's range reads "+9999" (above, and a broken
// thermocouple) or "-0000" (below) instead of a value.
class TemperatureScanner : public Device {
public:
  static constexpr Micros Turnaround = millis(2);
  static constexpr const char *ModuleName = "4018";
  static constexpr double RangeLow = -270;  // °C, type K
  static constexpr double RangeHigh = 1370; // °C
  TemperatureScanner(std::shared_ptr<Plant> plant, const ModelSettings &s,
                     int address = 2);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override { line_.clear(); }
  std::string_view lineEnd() const override { return "\r"; }
  std::string_view description() const override {
    return "temperature scanner";
  }
  std::vector<std::string> spoilKinds() const override {
    return {"channel", "address"};
  }
  void powerUp(Micros) override { dropPartialInput(); }
  // The seven data characters of one reading: sign, four digits, point,
  // one digit ("+0123.4"), held to the range the field can show.
  static std::string valueText(double celsius);
  static long tenthsFor(double celsius);
  static std::string textForTenths(long tenths);
  // "+9999" or "-0000" for an input the module cannot read.
  static std::string outOfBoundsText(Sensor state);
  std::string invalidAnswer() const;

private:
  void answer(std::string request, Micros at, std::vector<Reply> &out);
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  int address_;
  std::string line_;
  bool overlong_ = false;
};

// Motor controller of the gear pump (ASCII commands ended by CR, blanks
// ignored, any case, an optional node number in front: "1GN"). "V<n>" sets
// the speed, which the motor follows with a finite acceleration; "GN",
// "GRC" and "GV" answer a decimal + CR LF; "SOR<n>" picks the setpoint
// source, "EN"/"DI" enable and disable the drive; "ANSW2" switches on "OK"
// and the error texts, "ANSW0"/"ANSW1" switch them off (the default);
// "EEPSAV"/"SAVE" always answer "EEPROM writing done".
class PumpController : public Device {
public:
  static constexpr Micros Turnaround = millis(1);
  static constexpr int MaxSpeed = 30000;
  static constexpr int NodeAddress = 1;
  PumpController(std::shared_ptr<Plant> plant, const ModelSettings &s);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override {
    line_.clear();
    raw_.clear();
    foreign_ = false;
  }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override {
    return "gear pump controller";
  }
  std::vector<std::string> spoilKinds() const override {
    return {"command", "parameter", "node"};
  }
  std::string stateNote(Micros at) override;
  // The motor stops; at power-up the controller takes the serial line as
  // its setpoint source again, speed 0, drive enabled, and the answer mode
  // it has stored.
  void powerOff(Micros at) override;
  void powerUp(Micros at) override;
  // The answer mode as configured in the controller (the trainer's
  // "answer-mode"), as if stored in it before the run: also the one it
  // comes back with after a power cycle.
  void setAnswerMode(int mode) { answerMode_ = storedAnswerMode_ = mode; }
  int answerMode() const { return answerMode_; }

private:
  void execute(std::string command, Micros at, std::vector<Reply> &out);
  void applySetpoint();
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  std::string line_;
  int source_ = 0; // 0: the serial line sets the speed
  int serialSetpoint_ = 0;
  bool enabled_ = true;
  int answerMode_ = 0;
  int storedAnswerMode_ = 0;
  std::string raw_;      // the line as it came, for the log
  bool foreign_ = false; // it holds a byte no command has
};

// Coriolis mass flow meter on ProPar ASCII (":" + hex bytes + CR LF). Reads
// of process 1, parameters 0 (measure) and 1 (setpoint) as 16-bit integers
// get ":06" node "02" + the return process and parameter + four hex digits;
// a write of the setpoint with command 01 gets the status 00, what it
// cannot serve another status message, and a message it cannot take apart
// the link's error message (":0103", ":0104").
class FlowMeter : public Device {
public:
  static constexpr Micros Turnaround = millis(2);
  static constexpr int OwnNode = 3;
  // 32000 counts are 100 % of the range, 200/60 kg/h.
  static constexpr double FullScaleKgPerH = 200.0 / 60.0;
  static constexpr double FullScaleMgPerS = FullScaleKgPerH * 1e6 / 3600.0;
  FlowMeter(std::shared_ptr<Plant> plant, const ModelSettings &s);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override {
    message_.clear();
    inMessage_ = false;
    outside_.clear();
  }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override {
    return "Coriolis flow meter";
  }
  std::vector<std::string> spoilKinds() const override {
    return {"length", "odd", "digit", "node"};
  }
  std::string stateNote(Micros at) override;
  void powerUp(Micros) override {
    dropPartialInput();
    setpoint_ = 0;
  }
  Micros bootTime() const override { return seconds(2); }
  // The measured value for a flow in mg/s: 0..41942, negative flows
  // counted down from 65536 (two's complement), near-zero flow cut to 0.
  static std::uint16_t measureFor(double mgPerS);

private:
  Reply answer(std::string hex, Micros at);
  Reply parse(const std::string &hex, Micros at);
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  std::string message_;
  bool inMessage_ = false;
  std::string outside_; // bytes before a message's ":"
  int setpoint_ = 0;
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
  // It takes no commands: whatever arrives is no program's request.
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void dropPartialInput() override { input_.clear(); }
  void emitUnasked(Micros now, std::vector<Reply> &out) override;
  std::optional<Micros> nextUnasked() const override { return next_; }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override { return "pressure board"; }
  void powerUp(Micros) override { counter_ = 0; }

private:
  std::string line(Micros at);
  static std::string note(const std::string &line);
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  Micros next_ = Period;
  std::uint16_t counter_ = 0;
  std::string input_;
};

// Laboratory balance: sends its reading four times a second, unasked, as
// two blanks, the value in ten characters (three decimals), a blank, the
// stability marker ("g" when stable, a blank while the mass moves) and
// CR LF; "t" + CR tares it. It zeroes itself when switched on. Beyond its
// capacity, or when the trainer says so, it sends the special lines of
// its family's 16-character format instead: "H" for overload, "L" for
// underload, "Err" and a code for an error.
class Balance : public Device {
public:
  static constexpr Micros Period = millis(250);
  static constexpr double StableSpan = 0.005; // g over the last second
  static constexpr double Capacity = 4200;    // g on the pan
  enum class Display { Normal, Overload, Underload, Error };
  Balance(std::shared_ptr<Plant> plant, const ModelSettings &s);
  void receive(char byte, Micros at, std::vector<Reply> &out) override;
  void emitUnasked(Micros now, std::vector<Reply> &out) override;
  std::optional<Micros> nextUnasked() const override { return next_; }
  void dropPartialInput() override { line_.clear(); }
  std::string_view lineEnd() const override { return "\r\n"; }
  std::string_view description() const override { return "balance"; }
  std::string stateNote(Micros at) override;
  // After its self-test it zeroes itself and reads unstable for a while.
  void powerUp(Micros at) override;
  Micros bootTime() const override { return seconds(2); }
  static constexpr Micros WarmUp = seconds(3); // unstable after booting
  static std::string lineFor(double grams, bool stable);
  static std::string specialLine(Display d, int code = 0);
  // The trainer's: a display forced whatever the load (Normal: the load
  // decides again), and knocks on the bench.
  void force(Display d, int code = 0);
  void setShaking(bool on) { shaking_ = on; }

private:
  Reply line(Micros at);
  Display display(double gross) const;
  std::shared_ptr<Plant> plant_;
  Noise noise_;
  Micros next_ = Period;
  double zero_;
  std::string line_;
  std::array<double, 5> recent_{}; // the readings of the last second
  std::size_t seen_ = 0;
  Display forced_ = Display::Normal;
  int errorCode_ = 0;
  bool shaking_ = false;
  Micros unstableUntil_ = 0;
};

// TMCL stepper module (9-byte frames, checksum), one motor, address 1.
// Moves follow a trapezoidal ramp: the speed changes at the set maximum
// acceleration (axis parameter 5) up to the maximum positioning speed
// (parameter 4), 30.41962 steps/s per speed unit, and slows down to stop
// at the target; replies come at once. Command 136 gives the firmware
// version, the common axis parameters are kept and read back.
class StepperModule : public Device {
public:
  static constexpr Micros Turnaround = millis(1);
  static constexpr double StepsPerSecondPerUnit = 30.41962;
  // The motion controller's clock: a speed unit is clock / 2^19 steps/s
  // (pulse divisor 3), an acceleration unit adds clock / 2^(13 + ramp
  // divisor) speed units a second.
  static constexpr double ClockHz = StepsPerSecondPerUnit * 524288.0;
  static constexpr int DefaultRampDivisor = 3;
  static double unitsPerSecondPerAccelUnit(int rampDivisor) {
    return ClockHz / static_cast<double>(1 << (13 + rampDivisor));
  }
  // A frame whose bytes are further apart than this is started afresh.
  static constexpr Micros FrameGap = millis(100);
  static constexpr int MaxSpeedUnits = 2047;
  static constexpr int ModuleType = 110;
  static constexpr const char *VersionText = "110V2.00";
  static constexpr int VersionNumber = 0x0200; // 2.00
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
  // Not a line of its own: the moment a frame begun stays short for good.
  std::optional<Micros> nextUnasked() const override {
    if (frame_.empty())
      return std::nullopt;
    return lastByte_ + FrameGap + 1;
  }
  void emitUnasked(Micros now, std::vector<Reply> &out) override;
  std::string_view lineEnd() const override { return ""; }
  std::string_view description() const override {
    return "TMCL stepper module";
  }
  std::vector<std::string> spoilKinds() const override {
    return {"checksum", "command", "type"};
  }
  std::string stateNote(Micros at) override;
  // Position, motion and axis parameters back to their power-up values.
  void powerUp(Micros at) override;

  // State, also for tests; the motion runs up to `at` first.
  std::int32_t position(Micros at);
  bool moving(Micros at);
  double speed(Micros at); // steps/s, signed
  int maxSpeed() const { return maxSpeed_; }

  // Frame helpers: a command frame and the reply frame with its checksum.
  static std::string frame(std::uint8_t address, std::uint8_t command,
                           std::uint8_t type, std::uint8_t motor,
                           std::int32_t value);
  // The log's reading of a command frame and of a reply (a 9-byte text
  // that is no frame reads as such).
  static std::string describeCommand(std::string_view frame);
  static std::string describeReply(std::string_view frame);
  static const char *commandName(int command);
  static const char *statusName(int status);

private:
  enum class Mode { Idle, Position, Velocity };
  std::string execute(const std::string &frame, Micros at);
  void advance(Micros at);
  double accel() const; // steps/s^2; 0: no ramp
  int rampDivisor() const;
  std::int32_t wholeSteps() const;

  int address_;
  int hostAddress_;
  std::string frame_;
  Micros lastByte_ = 0;
  Mode mode_ = Mode::Idle;
  Micros time_ = 0;
  double pos_ = 0;    // steps
  double vel_ = 0;    // steps/s
  int direction_ = 0; // of the last motion, for whole steps
  std::int64_t target_ = 0;
  int velocity_ = 0;   // velocity mode, units, signed
  int maxSpeed_ = 100; // axis parameter 4
  int maxAccel_ = 100; // axis parameter 5
  struct Kept {
    std::uint8_t type;
    std::int32_t value, low, high;
    bool writable;
  };
  std::vector<Kept> kept_; // the other axis parameters
};

} // namespace labsim
