#include "tools/labsim/instruments.h"

#include "tools/labsim/annotate.h"

#include <cctype>
#include <cmath>
#include <string>

namespace labsim {

namespace {
constexpr std::size_t MaxCommand = 64;
constexpr double SpeedRipple = 1.0;  // 1/min, from the hall sensors
constexpr double CurrentNoise = 1.5; // mA

// "1V-300" -> (node "1", "V", "-300"); node and number may be empty.
struct Parsed {
  std::string node;
  std::string name;
  std::string number;
};

Parsed split(const std::string &command) {
  std::size_t i = 0;
  while (i < command.size() &&
         std::isdigit(static_cast<unsigned char>(command[i])))
    ++i;
  std::size_t j = i;
  while (j < command.size() &&
         std::isalpha(static_cast<unsigned char>(command[j])))
    ++j;
  return {command.substr(0, i), command.substr(i, j - i), command.substr(j)};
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

const std::string Unknown = "Unknown command";
const std::string Invalid = "Invalid parameter";
const std::string Saved = "EEPROM writing done";
} // namespace

PumpController::PumpController(std::shared_ptr<Plant> plant,
                               const ModelSettings &s)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 200), s.noise ? 1.0 : 0.0) {}

void PumpController::receive(char byte, Micros at, std::vector<Reply> &out) {
  if (byte == '\r') {
    const std::string command = std::move(line_);
    line_.clear();
    const bool foreign = foreign_;
    foreign_ = false;
    std::string raw = std::move(raw_);
    raw_.clear();
    if (foreign) {
      out.push_back(Reply::foreignBytes(
          at, "a character no command of the controller has", raw + "\r"));
      return;
    }
    if (command.empty())
      return;
    execute(command, at, out);
    return;
  }
  if (raw_.size() < MaxCommand)
    raw_.push_back(byte);
  // Commands are letters, digits and a sign; blanks and LF do not count.
  const auto u = static_cast<unsigned char>(byte);
  if (!std::isalnum(u) && byte != '-' && byte != '+' && byte != ' ' &&
      byte != '\t' && byte != '\n')
    foreign_ = true;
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

void PumpController::execute(std::string command, Micros at,
                             std::vector<Reply> &out) {
  const std::string asked = command + "\r";
  const std::string spoilt = takeSpoil();
  Reply reply;
  reply.ready = at + Turnaround;
  if (!spoilt.empty()) {
    reply.fault = "invalid kind=" + spoilt;
    const Parsed q = split(command);
    if (spoilt == "node")
      command = std::to_string(NodeAddress + 1) + q.name + q.number;
    else if (spoilt == "parameter")
      command = q.node + q.name + q.number + "9X";
    else
      command = q.node + q.name + "QX" + q.number;
  }
  plant_->advanceTo(at);
  const Parsed p = split(command);
  if (!p.node.empty() && std::stol(p.node.substr(0, 9)) != NodeAddress) {
    out.push_back(Reply::none(at, "other node", asked));
    return;
  }
  const bool hasNumber = !p.number.empty();
  auto send = [&](std::string text, const Note &note) {
    reply.bytes = std::move(text) + "\r\n";
    reply.note = note.text();
    out.push_back(std::move(reply));
  };
  auto value = [&](const char *key, double v) {
    const long n = std::lround(v);
    send(std::to_string(n), Note("value").add(key, static_cast<long long>(n)));
  };
  // Confirmations and error texts come only in the answer mode that asks
  // for them; otherwise a failed command is dropped without a word.
  auto confirm = [&] {
    if (answerMode_ >= 2)
      send("OK", Note("value").add("answer", "ok"));
  };
  auto error = [&](const std::string &text, const char *word) {
    if (answerMode_ >= 2)
      send(text, Note("value").add("answer", word));
    else
      out.push_back(Reply::none(
          at, std::string(word) + " (error texts only with ANSW2)", asked));
  };

  if (p.name == "GN" || p.name == "GRC" || p.name == "GV") {
    if (hasNumber)
      return error(Invalid, "invalid_parameter");
    const PlantState &s = plant_->state();
    if (p.name == "GN") {
      const double speed = s.pumpSpeed;
      return value("speed", std::abs(speed) < 0.5
                                ? 0.0
                                : speed + noise_.gaussian(SpeedRipple));
    }
    if (p.name == "GRC") {
      const double current = plant_->pumpCurrent();
      return value("current", current == 0
                                  ? 0.0
                                  : current + noise_.gaussian(CurrentNoise));
    }
    return value("setpoint", serialSetpoint_);
  }
  if (p.name == "V" || p.name == "SOR" || p.name == "ANSW") {
    const int limit = p.name == "V" ? MaxSpeed : (p.name == "SOR" ? 3 : 2);
    const std::optional<int> v = integer(p.number, limit);
    if (!v || (p.name != "V" && *v < 0))
      return error(Invalid, "invalid_parameter");
    if (p.name == "V")
      serialSetpoint_ = *v;
    else if (p.name == "SOR")
      source_ = *v;
    else
      answerMode_ = *v;
    applySetpoint();
    return confirm();
  }
  if (p.name == "EN" || p.name == "DI") {
    if (hasNumber)
      return error(Invalid, "invalid_parameter");
    enabled_ = p.name == "EN";
    applySetpoint();
    return confirm();
  }
  if (p.name == "EEPSAV" || p.name == "SAVE") {
    if (hasNumber)
      return error(Invalid, "invalid_parameter");
    // Always confirmed, whatever the answer mode.
    return send(Saved, Note("value").add("answer", "eeprom_saved"));
  }
  error(Unknown, "unknown_command");
}

void PumpController::powerOff(Micros at) {
  plant_->advanceTo(at);
  plant_->state().pumpSetpoint = 0; // the motor runs down
}

void PumpController::powerUp(Micros at) {
  plant_->advanceTo(at);
  line_.clear();
  source_ = 0;
  serialSetpoint_ = 0;
  enabled_ = true;
  answerMode_ = storedAnswerMode_;
  applySetpoint();
}

std::string PumpController::stateNote(Micros) {
  return Note("state")
      .add("node", NodeAddress)
      .add("answer_mode", answerMode_)
      .add("source", source_)
      .add("enabled", enabled_ ? 1 : 0)
      .add("setpoint", serialSetpoint_)
      .text();
}

} // namespace labsim
