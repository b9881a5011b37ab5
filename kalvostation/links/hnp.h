#pragma once
// Gear pump motor controller: the speed and current poll, the reading of
// its answers, and the steps of the timed speed ramp.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace links::hnp {

// The controller takes its speed setpoint from the serial line.
inline const QString SourceCommand = QStringLiteral("SOR0\r");
inline const QString SpeedQuery = QStringLiteral("GN\r");
inline const QString CurrentQuery = QStringLiteral("GRC\r");

// Answers one poll brings: the speed, then the current.
inline constexpr int AnswersPerPoll = 2;

// An answer field as a 16-bit value: decimal text (blanks around it
// allowed, a fraction rounded half to even). Empty for an empty field, for
// text that is no decimal number (an error text, a hand command's answer)
// and for a value outside -32768..32767: the caller then keeps its value.
std::optional<std::int16_t> fieldValue(QStringView field);

struct Reading {
  std::optional<std::int16_t> speed;   // DrehzahlIst, when given
  std::optional<std::int16_t> current; // Motorstrom, when given
  int answersDue = 0;                  // poll answers still outstanding
};

// Reads a complete buffer (it ends with CR LF). A buffer of two or more
// answer lines gives the speed from its first line and the current from its
// second. A buffer of one line is the speed answer, unless the speed of the
// last poll has already come on its own: then it is the current answer.
// answersDue is what the last poll still awaits (AnswersPerPoll right after
// it, 0 when nothing is known to be outstanding).
Reading readAnswers(const QString &buffer, int answersDue);

// "V" + direction + speed + CR.
QString speedCommand(const QString &richtung, int speed);

// Ramp steps of 10 1/min; the ramp ends at this step (speed 0 then).
inline constexpr int RampSteps = 40;
inline constexpr int RampIncrement = 10;
// The mass at or below which the ramp stops: the feed vessel is empty.
inline constexpr double RampStopMass = -200.0;

struct RampStep {
  std::uint8_t stufe = 0; // RampenStufe after the tick
  bool ended = false;     // the ramp stops with this tick
  int speed = 0;          // speed to command, 1/min
};

// One tick of the ramp from the present step and the balance mass (empty
// counts as 0).
RampStep rampStep(std::uint8_t stufe, std::optional<double> waageMasse);

} // namespace links::hnp
