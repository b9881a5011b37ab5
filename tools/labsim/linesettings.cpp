#include "tools/labsim/linesettings.h"

namespace labsim {

int baudOf(speed_t s) {
  switch (s) {
  case B300:
    return 300;
  case B600:
    return 600;
  case B1200:
    return 1200;
  case B2400:
    return 2400;
  case B4800:
    return 4800;
  case B9600:
    return 9600;
  case B19200:
    return 19200;
  case B38400:
    return 38400;
  case B57600:
    return 57600;
  case B115200:
    return 115200;
  case B230400:
    return 230400;
  case B460800:
    return 460800;
  case B921600:
    return 921600;
  default:
    return 0; // B0 or an odd rate: no byte gets through
  }
}

LineSettings lineSettingsOf(const termios &t) {
  LineSettings s;
  Framing &f = s.framing;
  f.baud = baudOf(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
  case CS5:
    f.dataBits = 5;
    break;
  case CS6:
    f.dataBits = 6;
    break;
  case CS7:
    f.dataBits = 7;
    break;
  default:
    f.dataBits = 8;
  }
  if (t.c_cflag & PARENB) {
    const bool odd = (t.c_cflag & PARODD) != 0;
    f.parity = (t.c_cflag & CMSPAR) ? (odd ? 'm' : 's') : (odd ? 'o' : 'e');
  } else {
    f.parity = 'n';
  }
  f.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  s.rules = {(t.c_iflag & INPCK) != 0, (t.c_iflag & IGNPAR) != 0,
             (t.c_iflag & PARMRK) != 0};
  return s;
}

} // namespace labsim
