#pragma once
// Changing which device a port number stands for while a program runs:
// the serial devices present on this machine, and the step that writes
// the ports file and reopens the ports whose device changed.

#include "serial/commport.h"

#include <QList>
#include <QMap>
#include <QString>

namespace serial {

struct SerialDevice {
  QString systemLocation; // /dev/ttyUSB0
  QString stableName;     // /dev/serial/by-id/..., empty when there is none
  QString manufacturer;
  QString description;
  QString serialNumber;
  // The name to write into the ports file: the stable one when there is.
  QString preferredName() const {
    return stableName.isEmpty() ? systemLocation : stableName;
  }
};

// The serial devices Qt finds, each with its /dev/serial/by-id/ name (a
// link that survives a replug into another USB socket).
QList<SerialDevice> presentSerialDevices();

// The by-id link that leads to the device, or empty; byIdFolder is there
// for tests.
QString
stableNameFor(const QString &systemLocation,
              const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"));

struct AssignResult {
  bool written = true;
  QString error;              // why the ports file was not written
  QList<CommPort *> reopened; // in the order of the ports given
};

// Writes the assignments (port number to device, empty = default) into
// the ports file, then opens again each of the ports whose device changed
// with it, and each one that is not open (nothing of a working port is
// touched). Nothing is written or reopened when the assignments are empty
// or the file cannot be written.
AssignResult assignPorts(const QMap<int, QString> &assignments,
                         const QList<CommPort *> &ports);

} // namespace serial
