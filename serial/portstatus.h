#pragma once
// What a window's status line says about ports that are not open, so the
// operator knows why an instrument's values stand still.

#include "serial/commport.h"

#include <QString>
#include <initializer_list>

namespace serial {

struct PortStatus {
  // "COM8, COM7 <suffix>", then what is wrong with the ports file; empty
  // when all are open and the file is fine.
  QString text;
  QString details; // one line per closed port: device and reason
};

PortStatus describeClosedPorts(std::initializer_list<const CommPort *> ports,
                               const QString &suffix);

} // namespace serial
