#pragma once
// Pressure board: lines of semicolon-separated numbers sent unasked. The
// first field, scaled, is logged; the second is the system pressure.

#include <QString>

namespace links::msc1211 {

// A board line carries at least this many fields; a shorter one is kept
// and the next text joined to it.
inline constexpr int MinFields = 6;

bool hasAllFields(const QString &line);

struct Reading {
  double mscValue0 = 0; // |field 0 x 1000|, two decimals
  double pGesamt = 0;   // system pressure in bar, three decimals
};

// Reads fields 0 and 1 of a line (as leading numbers; none counts as 0).
Reading readLine(const QString &line);

} // namespace links::msc1211
