#pragma once
// Laboratory balance: its unasked lines, the tare command and the mass
// flow derived from the change of mass.

#include <QString>
#include <optional>

namespace links::waage {

inline const QString TareCommand = QStringLiteral("t\r");

struct Reading {
  double mass = 0; // g, the 12 characters from position 3 as a number
  QString marker;  // the character at position 14; "g" when stable
  bool stable = false;
};

Reading readLine(const QString &line);

// The mass flow in mg/s between two readings taken intervalMs apart
// (empty masses count as 0): the change in g per ms times 10^6, rounded
// half to even, as a magnitude.
double massFlow(std::optional<double> masse, std::optional<double> masseAlt,
                int intervalMs);

} // namespace links::waage
