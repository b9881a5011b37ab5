#pragma once
// Port numbers as the programs know them (port 8 = COM8) and the device
// each stands for on this machine.

#include <QString>

namespace serial {

// The environment variable COM<n>, else the line COM<n>=<path> of
// $XDG_CONFIG_HOME/labsuite/ports.conf (~/.config/... by default), else
// /dev/ttyS<n-1>.
QString devicePathForPort(int number);

struct PortLookup {
  QString device;
  // Empty, or what is wrong with the ports file, naming it: for the status
  // line, whichever port it concerns.
  QString fileProblem;
  // The device of this port is not known: the ports file could not be
  // read, or its line for this port was refused. The port must then stay
  // closed rather than open a device the operator did not name.
  bool unknown = false;
};
PortLookup lookupPort(int number);

// The ports file that devicePathForPort reads.
QString portsConfigPath();

// A ports file larger than this is no hand-written list of ports.
constexpr qint64 MaxPortsConfigBytes = 1024 * 1024;

} // namespace serial
