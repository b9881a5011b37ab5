#include "tools/labsim/instruments.h"

#include "tools/labsim/annotate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace labsim {

namespace {
constexpr double ReadingNoise = 0.0005; // g
constexpr Micros CatchUp = seconds(2);
constexpr std::size_t MaxCommand = 16;
// Knocks on the bench: enough to keep the reading from settling.
constexpr double ShakeAmplitude = 0.05; // g
} // namespace

Balance::Balance(std::shared_ptr<Plant> plant, const ModelSettings &s)
    : plant_(std::move(plant)),
      noise_(mixSeed(s.seed, 500), s.noise ? 1.0 : 0.0),
      zero_(plant_->vesselGross()) {}

std::string Balance::lineFor(double grams, bool stable) {
  // Ten characters from position 3 hold the value, position 14 the marker.
  const double shown =
      std::round(std::clamp(grams, -99999.999, 99999.999) * 1000.0) / 1000.0;
  // Adding 0.0 turns a negative zero into "0.000", not "-0.000".
  std::string value = fixedText(shown + 0.0, 3);
  value.insert(0, value.size() < 10 ? 10 - value.size() : 0, ' ');
  return "  " + value + " " + (stable ? 'g' : ' ') + "\r\n";
}

std::string Balance::specialLine(Display d, int code) {
  // As the family's 16-character format: a letter for overload (H) and
  // underload (L), "Err" and the code for an error, blanks elsewhere.
  std::string text(14, ' ');
  if (d == Display::Overload)
    text[6] = 'H';
  else if (d == Display::Underload)
    text[6] = 'L';
  else if (d == Display::Error) {
    std::string number = std::to_string(std::clamp(code, 0, 999));
    number.insert(0, 3 - number.size(), ' ');
    text.replace(3, 7, "Err " + number);
  }
  return text + "\r\n";
}

void Balance::receive(char byte, Micros at, std::vector<Reply> &out) {
  if (byte == '\n')
    return;
  if (byte != '\r') {
    if (line_.size() < MaxCommand)
      line_.push_back(byte);
    return;
  }
  const std::string command = line_;
  line_.clear();
  // The family's commands are letters and digits, maybe with blanks.
  for (char c : command)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') {
      out.push_back(Reply::foreignBytes(
          at, "a character no command of the balance has", command + "\r"));
      return;
    }
  const bool tare = command == "t" || command == "T";
  if (!tare) {
    if (!command.empty())
      out.push_back(Reply::none(at, "unknown command", command + "\r"));
    return;
  }
  plant_->advanceTo(at);
  if (display(plant_->vesselGross()) != Display::Normal) {
    // A balance out of its range cannot tare.
    out.push_back(Reply::none(at, "no tare while out of range", "t\r"));
    return;
  }
  zero_ = plant_->vesselGross();
}

Balance::Display Balance::display(double gross) const {
  if (forced_ != Display::Normal)
    return forced_;
  return gross > Capacity ? Display::Overload : Display::Normal;
}

void Balance::force(Display d, int code) {
  forced_ = d;
  errorCode_ = code;
}

void Balance::emitUnasked(Micros now, std::vector<Reply> &out) {
  if (now - next_ > CatchUp)
    next_ += (now - next_) / Period * Period;
  while (next_ <= now) {
    out.push_back(line(next_));
    next_ += Period;
  }
}

void Balance::powerUp(Micros at) {
  plant_->advanceTo(at);
  line_.clear();
  zero_ = plant_->vesselGross();
  seen_ = 0;
  unstableUntil_ = at + bootTime() + WarmUp;
}

Reply Balance::line(Micros at) {
  plant_->advanceTo(at);
  Reply r;
  r.ready = at;
  const Display d = display(plant_->vesselGross());
  if (d != Display::Normal) {
    r.bytes = specialLine(d, errorCode_);
    Note note("value");
    note.add("state", d == Display::Overload    ? "overload"
                      : d == Display::Underload ? "underload"
                                                : "error");
    if (d == Display::Error)
      note.add("code", errorCode_);
    r.note = note.text();
    seen_ = 0; // it settles afresh afterwards
    return r;
  }
  // Not scaled by the noise setting: exact runs shake too.
  const double shake =
      shaking_ ? (noise_.uniform() * 2.0 - 1.0) * ShakeAmplitude : 0.0;
  const double reading = std::round((plant_->vesselGross() - zero_ +
                                     noise_.gaussian(ReadingNoise) + shake) *
                                    1000.0) /
                         1000.0;
  // Stable when the readings of the last second stay within a few digits.
  recent_[seen_ % recent_.size()] = reading;
  ++seen_;
  bool stable = seen_ >= recent_.size() && at >= unstableUntil_;
  if (stable) {
    const auto [low, high] =
        std::minmax_element(recent_.begin(), recent_.end());
    stable = *high - *low <= StableSpan + 1e-9;
  }
  r.bytes = lineFor(reading, stable);
  r.note = Note("value")
               .add("mass", reading, 3)
               .add("stable", stable ? 1 : 0)
               .text();
  return r;
}

std::string Balance::stateNote(Micros at) {
  plant_->advanceTo(at);
  const Display d = display(plant_->vesselGross());
  return Note("state")
      .add("zero", zero_, 3)
      .add("net", plant_->vesselGross() - zero_, 3)
      .add("display", d == Display::Normal      ? "normal"
                      : d == Display::Overload  ? "overload"
                      : d == Display::Underload ? "underload"
                                                : "error")
      .add("shaking", shaking_ ? 1 : 0)
      .text();
}

} // namespace labsim
