#include "tools/labsim/instruments.h"

#include "tools/labsim/annotate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace labsim {

namespace {
enum Command : std::uint8_t {
  RotateRight = 1,
  RotateLeft = 2,
  MotorStop = 3,
  MoveToPosition = 4,
  SetAxisParameter = 5,
  GetAxisParameter = 6,
  GetFirmwareVersion = 136,
};
enum Parameter : std::uint8_t {
  TargetPosition = 0,
  ActualPosition = 1,
  TargetSpeed = 2,
  ActualSpeed = 3,
  MaxPositioningSpeed = 4,
  MaxAcceleration = 5,
  PositionReached = 8,
  ActualAcceleration = 135,
};

// The motion is worked out on this grid.
constexpr Micros MotionStep = 1000;

std::int32_t valueOf(std::string_view f) {
  std::uint32_t v = 0;
  for (int i = 4; i < 8; ++i)
    v = (v << 8) | static_cast<std::uint8_t>(f[i]);
  return static_cast<std::int32_t>(v);
}

bool fitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

bool checksumOk(std::string_view f) {
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i)
    sum += static_cast<std::uint8_t>(f[i]);
  return (sum & 0xFF) == static_cast<std::uint8_t>(f[8]);
}
} // namespace

StepperModule::StepperModule(int address, int hostAddress)
    : address_(address), hostAddress_(hostAddress),
      kept_{{6, 128, 0, 255, true},  // maximum current
            {7, 8, 0, 255, true},    // standby current
            {9, 0, 0, 1, false},     // reference switch
            {10, 0, 0, 1, false},    // right limit switch
            {11, 0, 0, 1, false},    // left limit switch
            {12, 0, 0, 1, true},     // right limit switch disabled
            {13, 0, 0, 1, true},     // left limit switch disabled
            {130, 1, 0, 2047, true}, // minimum speed
            {138, 0, 0, 2, true},    // ramp mode
            {140, 6, 0, 6, true},    // microstep resolution
            {149, 0, 0, 1, true},    // soft stop flag
            {153, DefaultRampDivisor, 0, 13, true}, // ramp divisor
            {154, 3, 0, 13, true}} {} // pulse divisor (kept, not used)

const char *StepperModule::commandName(int command) {
  switch (command) {
  case RotateRight:
    return "rotate_right";
  case RotateLeft:
    return "rotate_left";
  case MotorStop:
    return "motor_stop";
  case MoveToPosition:
    return "move_to_position";
  case SetAxisParameter:
    return "set_axis_parameter";
  case GetAxisParameter:
    return "get_axis_parameter";
  case GetFirmwareVersion:
    return "get_firmware_version";
  default:
    return "unknown";
  }
}

const char *StepperModule::statusName(int status) {
  switch (status) {
  case 100:
    return "success";
  case 101:
    return "loaded";
  case 1:
    return "wrong_checksum";
  case 2:
    return "invalid_command";
  case 3:
    return "wrong_type";
  case 4:
    return "invalid_value";
  case 5:
    return "memory_locked";
  case 6:
    return "not_available";
  default:
    return "unknown";
  }
}

std::string StepperModule::describeCommand(std::string_view f) {
  if (f.size() != 9)
    return {};
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(f[i]); };
  return Note("tmcl")
      .add("address", byte(0))
      .add("command", byte(1))
      .add("name", commandName(byte(1)))
      .add("type", byte(2))
      .add("motor", byte(3))
      .add("value", valueOf(f))
      .add("checksum", checksumOk(f) ? "ok" : "bad")
      .text();
}

std::string StepperModule::describeReply(std::string_view f) {
  if (f.size() != 9)
    return {};
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(f[i]); };
  // The firmware version as text: the reply address and eight characters.
  bool text = true;
  for (std::size_t i = 1; i < f.size(); ++i)
    text = text && f[i] >= 0x20 && f[i] < 0x7F;
  if (text && f[4] == 'V')
    return Note("tmcl")
        .add("reply_address", byte(0))
        .add("version", f.substr(1))
        .text();
  return Note("tmcl")
      .add("reply_address", byte(0))
      .add("module", byte(1))
      .add("status", byte(2))
      .add("status_name", statusName(byte(2)))
      .add("command", byte(3))
      .add("name", commandName(byte(3)))
      .add("value", valueOf(f))
      .add("checksum", checksumOk(f) ? "ok" : "bad")
      .text();
}

std::string StepperModule::frame(std::uint8_t address, std::uint8_t command,
                                 std::uint8_t type, std::uint8_t motor,
                                 std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  std::string f{static_cast<char>(address), static_cast<char>(command),
                static_cast<char>(type),    static_cast<char>(motor),
                static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                static_cast<char>(v >> 8),  static_cast<char>(v)};
  unsigned sum = 0;
  for (char c : f)
    sum += static_cast<std::uint8_t>(c);
  f.push_back(static_cast<char>(sum & 0xFF));
  return f;
}

void StepperModule::emitUnasked(Micros now, std::vector<Reply> &out) {
  if (frame_.empty() || now - lastByte_ <= FrameGap)
    return;
  // A program sends its frames whole: these bytes are someone else's.
  out.push_back(Reply::foreignBytes(lastByte_, "no whole frame", frame_));
  frame_.clear();
}

void StepperModule::receive(char byte, Micros at, std::vector<Reply> &out) {
  // TMCL has no frame marker; a pause in the middle of a frame starts the
  // next byte as a new frame, so one lost byte does not shift every frame
  // after it.
  emitUnasked(at, out);
  lastByte_ = at;
  frame_.push_back(byte);
  if (frame_.size() < 9)
    return;
  std::string f = std::move(frame_);
  frame_.clear();
  // Every program for the module computes the checksum; a frame without
  // it is answered as the module does, and told apart in the log.
  if (frame(static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1]),
            static_cast<std::uint8_t>(f[2]), static_cast<std::uint8_t>(f[3]),
            valueOf(f))[8] != f[8])
    out.push_back(Reply::foreignBytes(at, "wrong checksum", f));
  const std::string spoilt = takeSpoil();
  if (spoilt == "checksum") {
    f[8] = static_cast<char>(f[8] + 1);
  } else if (!spoilt.empty()) {
    f[spoilt == "command" ? 1 : 2] = static_cast<char>(0xC8); // 200
    f[8] =
        frame(static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1]),
              static_cast<std::uint8_t>(f[2]), static_cast<std::uint8_t>(f[3]),
              valueOf(f))[8];
  }
  Reply reply;
  reply.ready = at + Turnaround;
  reply.bytes = execute(f, at);
  if (!spoilt.empty())
    reply.fault = "invalid kind=" + spoilt;
  if (reply.bytes.empty()) {
    out.push_back(Reply::none(at, "another module's address", f));
    return;
  }
  reply.note = describeReply(reply.bytes);
  if (static_cast<std::uint8_t>(f[1]) == GetAxisParameter &&
      static_cast<std::uint8_t>(f[2]) == ActualPosition &&
      static_cast<std::uint8_t>(reply.bytes[2]) == Success)
    reply.note +=
        " " + Note("value").add("position", valueOf(reply.bytes)).text();
  out.push_back(std::move(reply));
}

int StepperModule::rampDivisor() const {
  for (const Kept &k : kept_)
    if (k.type == 153)
      return k.value;
  return DefaultRampDivisor;
}

double StepperModule::accel() const {
  return maxAccel_ * unitsPerSecondPerAccelUnit(rampDivisor()) *
         StepsPerSecondPerUnit;
}

void StepperModule::advance(Micros at) {
  if (at <= time_)
    return;
  if (mode_ == Mode::Idle && vel_ == 0) {
    time_ = at;
    return;
  }
  const double a = accel();
  while (time_ < at) {
    const Micros stepUs = std::min(MotionStep, at - time_);
    const double dt = static_cast<double>(stepUs) / 1e6;
    time_ += stepUs;
    const double dv = a > 0 ? a * dt : std::numeric_limits<double>::infinity();
    auto towards = [&](double want) {
      vel_ =
          vel_ < want ? std::min(want, vel_ + dv) : std::max(want, vel_ - dv);
    };
    if (mode_ == Mode::Velocity) {
      towards(velocity_ * StepsPerSecondPerUnit);
      pos_ += vel_ * dt;
    } else if (mode_ == Mode::Position) {
      const double way = static_cast<double>(target_) - pos_;
      const double vmax = maxSpeed_ * StepsPerSecondPerUnit;
      // Slow down in time to stop at the target.
      const double braking = a > 0 ? vel_ * vel_ / (2 * a) : 0;
      const bool sameWay = (way > 0) == (vel_ > 0) || vel_ == 0;
      double want = way > 0 ? vmax : -vmax;
      if (a > 0 && sameWay && std::abs(way) <= braking + std::abs(vel_) * dt)
        want = std::copysign(std::sqrt(2 * a * std::abs(way)), way);
      towards(want);
      const double next = pos_ + vel_ * dt;
      if (std::abs(way) < 1e-9 ||
          (way > 0) != (static_cast<double>(target_) - next > 0)) {
        pos_ = static_cast<double>(target_);
        vel_ = 0;
        mode_ = Mode::Idle;
      } else {
        pos_ = next;
      }
      if (maxSpeed_ == 0 && vel_ == 0)
        break;
    } else {
      towards(0);
      pos_ += vel_ * dt;
    }
    if (vel_ != 0)
      direction_ = vel_ > 0 ? 1 : -1;
    if (mode_ == Mode::Idle && vel_ == 0) {
      time_ = at;
      break;
    }
  }
  time_ = at;
}

std::int32_t StepperModule::wholeSteps() const {
  // Whole steps done so far, counted towards where the motor came from.
  const double whole =
      direction_ >= 0 ? std::floor(pos_ + 1e-9) : std::ceil(pos_ - 1e-9);
  return static_cast<std::int32_t>(
      std::clamp<double>(whole, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max()));
}

std::int32_t StepperModule::position(Micros at) {
  advance(at);
  return wholeSteps();
}

double StepperModule::speed(Micros at) {
  advance(at);
  return vel_;
}

bool StepperModule::moving(Micros at) {
  advance(at);
  return vel_ != 0 || (mode_ == Mode::Position && maxSpeed_ > 0 &&
                       static_cast<double>(target_) != pos_);
}

void StepperModule::powerUp(Micros at) {
  // Nothing survives but the address: a fresh module whose clock starts
  // at the moment it came up.
  *this = StepperModule(address_, hostAddress_);
  time_ = at;
}

std::string StepperModule::stateNote(Micros at) {
  advance(at);
  return Note("state")
      .add("position", wholeSteps())
      .add("target", static_cast<long long>(target_))
      .add("speed", vel_ / StepsPerSecondPerUnit, 2)
      .add("max_speed", maxSpeed_)
      .add("acceleration", maxAccel_)
      .add("mode", mode_ == Mode::Position   ? "position"
                   : mode_ == Mode::Velocity ? "velocity"
                                             : "idle")
      .text();
}

std::string StepperModule::execute(const std::string &f, Micros at) {
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(f[i]); };
  if (byte(0) != address_)
    return {}; // another module on the bus
  auto reply = [&](std::uint8_t status, std::uint8_t command,
                   std::int32_t value) {
    return frame(static_cast<std::uint8_t>(hostAddress_),
                 static_cast<std::uint8_t>(address_), status, command, value);
  };
  if (!checksumOk(f))
    return reply(WrongChecksum, 0, 0);

  const std::uint8_t command = byte(1);
  const std::uint8_t type = byte(2);
  const std::uint8_t motor = byte(3);
  const std::int32_t value = valueOf(f);
  auto answer = [&](std::uint8_t status, std::int32_t v) {
    return reply(status, command, v);
  };
  advance(at);
  auto kept = [&](std::uint8_t t) -> Kept * {
    for (Kept &k : kept_)
      if (k.type == t)
        return &k;
    return nullptr;
  };

  switch (command) {
  case RotateRight:
  case RotateLeft:
  case MotorStop:
    if (motor != 0)
      return answer(InvalidValue, value);
    if (command != MotorStop && (value < 0 || value > MaxSpeedUnits))
      return answer(InvalidValue, value);
    if (command == MotorStop) {
      // At once; the target stays: not reached when cut short.
      mode_ = Mode::Idle;
      vel_ = 0;
      pos_ = wholeSteps();
    } else {
      mode_ = Mode::Velocity;
      velocity_ = command == RotateRight ? value : -value;
    }
    return answer(Success, value);

  case MoveToPosition: {
    if (type > 1) // coordinates are not kept by this module
      return answer(WrongType, value);
    if (motor != 0)
      return answer(InvalidValue, value);
    const std::int64_t goal =
        type == 0 ? value : static_cast<std::int64_t>(wholeSteps()) + value;
    if (!fitsInt32(goal))
      return answer(InvalidValue, value);
    target_ = goal;
    mode_ = Mode::Position;
    return answer(Success, value);
  }

  case SetAxisParameter: {
    Kept *k = kept(type);
    if (type != TargetPosition && type != ActualPosition &&
        type != TargetSpeed && type != MaxPositioningSpeed &&
        type != MaxAcceleration && !(k && k->writable))
      return answer(WrongType, value);
    if (motor != 0)
      return answer(InvalidValue, value);
    if ((type == MaxPositioningSpeed || type == MaxAcceleration) &&
        (value < 0 || value > MaxSpeedUnits))
      return answer(InvalidValue, value);
    if (type == TargetSpeed &&
        (value < -MaxSpeedUnits || value > MaxSpeedUnits))
      return answer(InvalidValue, value);
    if (k && (value < k->low || value > k->high))
      return answer(InvalidValue, value);
    switch (type) {
    case TargetPosition:
      target_ = value;
      mode_ = Mode::Position;
      break;
    case ActualPosition: { // redefines where the motor stands
      const double shift = value - pos_;
      if (mode_ == Mode::Position)
        target_ += static_cast<std::int64_t>(std::llround(shift));
      pos_ = value;
      break;
    }
    case TargetSpeed:
      mode_ = Mode::Velocity;
      velocity_ = value;
      break;
    case MaxPositioningSpeed:
      maxSpeed_ = value;
      break;
    case MaxAcceleration:
      maxAccel_ = value;
      break;
    default:
      k->value = value;
      break;
    }
    return answer(Success, value);
  }

  case GetAxisParameter: {
    if (motor != 0)
      return answer(InvalidValue, value);
    const std::int32_t here = wholeSteps();
    switch (type) {
    case TargetPosition:
      return answer(Success, mode_ == Mode::Position
                                 ? static_cast<std::int32_t>(target_)
                                 : here);
    case ActualPosition:
      return answer(Success, here);
    case TargetSpeed:
      return answer(Success, mode_ == Mode::Velocity ? velocity_
                             : mode_ == Mode::Position
                                 ? (target_ >= here ? maxSpeed_ : -maxSpeed_)
                                 : 0);
    case ActualSpeed:
      return answer(Success, static_cast<std::int32_t>(
                                 std::lround(vel_ / StepsPerSecondPerUnit)));
    case MaxPositioningSpeed:
      return answer(Success, maxSpeed_);
    case MaxAcceleration:
      return answer(Success, maxAccel_);
    case PositionReached:
      return answer(Success, mode_ != Mode::Velocity &&
                                     static_cast<double>(target_) == pos_
                                 ? 1
                                 : 0);
    case ActualAcceleration: {
      const bool ramping =
          (mode_ == Mode::Position || mode_ == Mode::Velocity) && vel_ != 0 &&
          std::abs(vel_) < maxSpeed_ * StepsPerSecondPerUnit - 1e-6;
      return answer(Success, ramping ? maxAccel_ : 0);
    }
    default:
      if (const Kept *k = kept(type))
        return answer(Success, k->value);
      return answer(WrongType, value);
    }
  }

  case GetFirmwareVersion:
    if (type == 0) // the reply address and eight characters, no checksum
      return static_cast<char>(hostAddress_) + std::string(VersionText);
    if (type == 1)
      return answer(Success, (ModuleType << 16) | VersionNumber);
    return answer(WrongType, value);

  default:
    return answer(InvalidCommand, value);
  }
}

} // namespace labsim
