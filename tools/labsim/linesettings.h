#pragma once
// The line settings a program set on its side of a terminal, read from
// its termios: what labsim compares with the instrument's own to garble
// what passes between them when they differ.

#include "tools/labsim/simport.h"

#include <termios.h>

namespace labsim {

struct LineSettings {
  Framing framing;
  ErrorRules rules; // what the driver does with a byte that fails its check
};

// The baud rate of a termios speed; 0 for B0 or a rate without a name.
int baudOf(speed_t speed);
LineSettings lineSettingsOf(const termios &t);

} // namespace labsim
