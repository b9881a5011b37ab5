#pragma once
// What the windows say about ports that are not open, so the operator
// knows why an instrument's values stand still and what to do. One wording
// for all programs: "COM8 (Druckplatine) nicht verfügbar".

#include "serial/commport.h"

#include <QString>
#include <initializer_list>

namespace serial {

struct PortStatus {
  // "COM8 (Druckplatine), COM7 (Waage) nicht verfügbar", then what is wrong
  // with the ports file; empty when all are open and the file is fine.
  QString text;
  QString details; // one paragraph per closed port: device, reason, remedy
};

PortStatus describeClosedPorts(std::initializer_list<const CommPort *> ports);

// The reason in German for a failure kind; the system's message for
// OpenFailure::Other.
QString failureReason(OpenFailure kind, const QString &systemMessage);
// What the operator can do about it; empty when there is no common remedy.
QString failureRemedy(OpenFailure kind);

// The serial lock file Qt keeps for a device (/var/lock/LCK..ttyUSB0) when
// one stands there whose program has ended: such a lock is removed by Qt
// only when it is this user's own, so another user's (a station run as
// root once, killed) keeps the device "busy" until it is deleted. Empty
// when there is none, or its program still runs. lockFolder is for tests.
QString staleLockFile(const QString &device,
                      const QString &lockFolder = QStringLiteral("/var/lock"));

// "COM8 (Druckplatine) nicht verfügbar: /dev/ttyS7 – Zugriff verweigert.
// <remedy>" for a port that is not open.
QString portProblemText(const CommPort &port);

} // namespace serial
