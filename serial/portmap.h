#pragma once
// Port numbers as the programs know them (port 8 = COM8) and the device
// each stands for on this machine.

#include <QString>

namespace serial {

// The environment variable COM<n>, else the line COM<n>=<path> of
// $XDG_CONFIG_HOME/labsuite/ports.conf (~/.config/... by default), else
// /dev/ttyS<n-1>.
QString devicePathForPort(int number);

// The ports file that devicePathForPort reads.
QString portsConfigPath();

} // namespace serial
