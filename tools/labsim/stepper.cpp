#include "tools/labsim/instruments.h"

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
};
enum Parameter : std::uint8_t {
  TargetPosition = 0,
  ActualPosition = 1,
  TargetSpeed = 2,
  ActualSpeed = 3,
  MaxPositioningSpeed = 4,
  MaxAcceleration = 5,
  PositionReached = 8,
};

std::int32_t valueOf(const std::string &f) {
  std::uint32_t v = 0;
  for (int i = 4; i < 8; ++i)
    v = (v << 8) | static_cast<std::uint8_t>(f[i]);
  return static_cast<std::int32_t>(v);
}

bool fitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}
} // namespace

StepperModule::StepperModule(int address, int hostAddress)
    : address_(address), hostAddress_(hostAddress) {}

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

void StepperModule::receive(char byte, Micros at, std::vector<Reply> &out) {
  // TMCL has no frame marker; a pause in the middle of a frame starts the
  // next byte as a new frame, so one lost byte does not shift every frame
  // after it.
  if (!frame_.empty() && at - lastByte_ > FrameGap)
    frame_.clear();
  lastByte_ = at;
  frame_.push_back(byte);
  if (frame_.size() < 9)
    return;
  const std::string f = std::move(frame_);
  frame_.clear();
  std::string reply = execute(f, at);
  if (!reply.empty())
    out.push_back({at + Turnaround, std::move(reply)});
}

double StepperModule::stepsPerSecond() const {
  return maxSpeed_ * StepsPerSecondPerUnit;
}

std::int32_t StepperModule::position(Micros at) const {
  const double elapsed = static_cast<double>(at - originTime_) / 1e6;
  double p = origin_;
  if (mode_ == Mode::Position) {
    const double way = static_cast<double>(target_) - origin_;
    const double covered = stepsPerSecond() * elapsed;
    p = std::abs(way) <= covered ? static_cast<double>(target_)
                                 : origin_ + std::copysign(covered, way);
  } else if (mode_ == Mode::Velocity) {
    p = origin_ + velocity_ * StepsPerSecondPerUnit * elapsed;
  }
  // Whole steps done so far, counted towards where the motor started.
  const double whole = p >= origin_ ? std::floor(p) : std::ceil(p);
  return static_cast<std::int32_t>(
      std::clamp<double>(whole, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max()));
}

bool StepperModule::moving(Micros at) const {
  if (mode_ == Mode::Velocity)
    return velocity_ != 0;
  return mode_ == Mode::Position && position(at) != target_ && maxSpeed_ > 0;
}

void StepperModule::rebase(Micros at) {
  origin_ = position(at);
  originTime_ = at;
  if (mode_ == Mode::Position && origin_ == static_cast<double>(target_))
    mode_ = Mode::Idle;
}

std::string StepperModule::execute(const std::string &f, Micros at) {
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(f[i]); };
  if (byte(0) != address_)
    return {}; // another module on the bus
  auto reply = [&](std::uint8_t status, std::uint8_t command,
                   std::int32_t value) {
    std::string r =
        frame(static_cast<std::uint8_t>(hostAddress_),
              static_cast<std::uint8_t>(address_), status, command, value);
    return r;
  };
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i)
    sum += byte(i);
  if ((sum & 0xFF) != byte(8))
    return reply(WrongChecksum, 0, 0);

  const std::uint8_t command = byte(1);
  const std::uint8_t type = byte(2);
  const std::uint8_t motor = byte(3);
  const std::int32_t value = valueOf(f);
  auto answer = [&](std::uint8_t status, std::int32_t v) {
    return reply(status, command, v);
  };

  switch (command) {
  case RotateRight:
  case RotateLeft:
  case MotorStop:
    if (motor != 0)
      return answer(InvalidValue, value);
    if (command != MotorStop && (value < 0 || value > MaxSpeedUnits))
      return answer(InvalidValue, value);
    rebase(at);
    if (command == MotorStop) {
      mode_ = Mode::Idle; // the target stays: not reached when cut short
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
    rebase(at);
    const std::int64_t goal =
        type == 0 ? value : static_cast<std::int64_t>(origin_) + value;
    if (!fitsInt32(goal))
      return answer(InvalidValue, value);
    target_ = goal;
    mode_ = Mode::Position;
    return answer(Success, value);
  }

  case SetAxisParameter:
    if (type != TargetPosition && type != ActualPosition &&
        type != TargetSpeed && type != MaxPositioningSpeed &&
        type != MaxAcceleration)
      return answer(WrongType, value);
    if (motor != 0)
      return answer(InvalidValue, value);
    if ((type == MaxPositioningSpeed || type == MaxAcceleration) &&
        (value < 0 || value > MaxSpeedUnits))
      return answer(InvalidValue, value);
    if (type == TargetSpeed &&
        (value < -MaxSpeedUnits || value > MaxSpeedUnits))
      return answer(InvalidValue, value);
    rebase(at);
    switch (type) {
    case TargetPosition:
      target_ = value;
      mode_ = Mode::Position;
      break;
    case ActualPosition: // redefines where the motor stands
      if (mode_ == Mode::Position)
        target_ += static_cast<std::int64_t>(value) -
                   static_cast<std::int64_t>(origin_);
      origin_ = value;
      break;
    case TargetSpeed:
      mode_ = Mode::Velocity;
      velocity_ = value;
      break;
    case MaxPositioningSpeed:
      maxSpeed_ = value;
      break;
    default:
      maxAccel_ = value;
      break;
    }
    return answer(Success, value);

  case GetAxisParameter: {
    if (motor != 0)
      return answer(InvalidValue, value);
    const std::int32_t here = position(at);
    switch (type) {
    case TargetPosition:
      return answer(Success, mode_ == Mode::Position
                                 ? static_cast<std::int32_t>(target_)
                                 : here);
    case ActualPosition:
      return answer(Success, here);
    case TargetSpeed:
    case ActualSpeed: {
      int speed = 0;
      if (mode_ == Mode::Velocity)
        speed = velocity_;
      else if (moving(at))
        speed = target_ > here ? maxSpeed_ : -maxSpeed_;
      return answer(Success, speed);
    }
    case MaxPositioningSpeed:
      return answer(Success, maxSpeed_);
    case MaxAcceleration:
      return answer(Success, maxAccel_);
    case PositionReached:
      return answer(Success,
                    mode_ != Mode::Velocity && here == target_ ? 1 : 0);
    default:
      return answer(WrongType, value);
    }
  }

  default:
    return answer(InvalidCommand, value);
  }
}

} // namespace labsim
