#pragma once
// Port numbers as the programs know them (port 8 = COM8) and the device
// each stands for on this machine.

#include <QMap>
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
  // The device comes from a line of the ports file.
  bool inFile = false;
};
PortLookup lookupPort(int number);

// The ports file that devicePathForPort reads.
QString portsConfigPath();

// A ports file larger than this is no hand-written list of ports.
constexpr qint64 MaxPortsConfigBytes = 1024 * 1024;

// Where a port's device comes from.
enum class PortSource { Environment, File, Default };

struct PortResolution {
  QString device;
  PortSource source = PortSource::Default;
};

// devicePathForPort with the place the device was found.
PortResolution resolvePort(int number);

// The device the ports file gives the port, empty when it gives none
// (whatever the environment says).
QString portsFileEntry(int number);

// The device a port has without a ports file entry: /dev/ttyS<n-1>.
QString defaultDeviceForPort(int number);

// ---- writing the ports file ----

// The text of a ports file after the given assignments: port number to
// device path, an empty path removing the port's entry (back to the
// default). The first entry of a port is replaced in place, further ones
// of the same port go; comments, blank lines and all other lines stay as
// they were; ports without an entry get one at the end.
QString updatedPortsConfig(const QString &text,
                           const QMap<int, QString> &assignments);

// Applies the assignments to the ports file (creating it and its folder
// when missing). The new file replaces the old one in a single rename, so
// a reader never sees half a file. False with *error set when the file
// cannot be read or written; the old file is then unchanged.
bool writePortsConfig(const QMap<int, QString> &assignments,
                      QString *error = nullptr);

} // namespace serial
