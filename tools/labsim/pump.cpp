#include "tools/labsim/instruments.h"

#include <cctype>
#include <cmath>
#include <string>

namespace labsim {

namespace {
constexpr std::size_t MaxCommand = 64;
constexpr double SpeedRipple = 1.0;  // 1/min, from the hall sensors
constexpr double CurrentNoise = 1.5; // mA

// "V-300" -> ("V", "-300"); the number part may be empty.
struct Parsed {
  std::string name;
  std::string number;
};

Parsed split(const std::string &command) {
  std::size_t i = 0;
  while (i < command.size() &&
         std::isalpha(static_cast<unsigned char>(command[i])))
    ++i;
  return {command.substr(0, i), command.substr(i)};
}

// A whole decimal integer with an optional sign, within the given range.
std::optional<int> integer(const std::string &text, int limit) {
  if (text.empty())
    return std::nullopt;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size() || text.size() - i > 9)
    return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k])))
      return std::nullopt;
  const long value = std::stol(text);
  if (value < -limit || value > limit)
    return std::nullopt;
  return static_cast<int>(value);
}

const std::string Unknown = "Unknown command\r\n";
const std::string Invalid = "Invalid parameter\r\n";
} // namespace

PumpController::PumpController(std::shared_ptr<Plant> plant,
                               const ModelSettings &s)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 200), s.noise ? 1.0 : 0.0) {}

void PumpController::receive(char byte, Micros at, std::vector<Reply> &out) {
  if (byte == '\r') {
    const std::string command = std::move(line_);
    line_.clear();
    if (command.empty())
      return;
    std::string text = execute(command, at);
    if (!text.empty())
      out.push_back({at + Turnaround, std::move(text)});
    return;
  }
  // Blanks do not count, nor does the LF of a CR LF; case does not matter.
  if (byte == ' ' || byte == '\t' || byte == '\n')
    return;
  if (line_.size() < MaxCommand)
    line_.push_back(
        static_cast<char>(std::toupper(static_cast<unsigned char>(byte))));
}

void PumpController::applySetpoint() {
  plant_->state().pumpSetpoint =
      (enabled_ && source_ == 0) ? serialSetpoint_ : 0;
}

std::string PumpController::execute(const std::string &command, Micros at) {
  plant_->advanceTo(at);
  const Parsed p = split(command);
  const bool hasNumber = !p.number.empty();
  const std::string ok = answerMode_ > 0 ? "OK\r\n" : "";
  auto number = [](double v) {
    return std::to_string(std::lround(v)) + "\r\n";
  };

  if (p.name == "GN" || p.name == "GRC" || p.name == "GV") {
    if (hasNumber)
      return Invalid;
    const PlantState &s = plant_->state();
    if (p.name == "GN") {
      const double speed = s.pumpSpeed;
      return number(
          std::abs(speed) < 0.5 ? 0.0 : speed + noise_.gaussian(SpeedRipple));
    }
    if (p.name == "GRC") {
      const double current = plant_->pumpCurrent();
      return number(current == 0 ? 0.0
                                 : current + noise_.gaussian(CurrentNoise));
    }
    return number(serialSetpoint_);
  }
  if (p.name == "V" || p.name == "SOR" || p.name == "ANSW") {
    const int limit = p.name == "V" ? MaxSpeed : 3;
    const std::optional<int> value = integer(p.number, limit);
    if (!value || (p.name != "V" && *value < 0))
      return Invalid;
    if (p.name == "V")
      serialSetpoint_ = *value;
    else if (p.name == "SOR")
      source_ = *value;
    else
      answerMode_ = *value;
    applySetpoint();
    if (p.name == "ANSW")
      return answerMode_ > 0 ? "OK\r\n" : "";
    return ok;
  }
  if (p.name == "EN" || p.name == "DI") {
    if (hasNumber)
      return Invalid;
    enabled_ = p.name == "EN";
    applySetpoint();
    return ok;
  }
  return Unknown;
}

} // namespace labsim
