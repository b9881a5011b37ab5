#pragma once
// Answers in which an instrument reports a fault of its sensor instead of
// a measurement: the scanner's out-of-range marks, the balance's overload,
// underload and error lines, the flow meter's status and error messages.
// The station keeps showing what it shows for them, but marks the value
// as faulty; these plain functions tell such an answer from a reading and
// name the fault for the operator and for the lab network.

#include <QString>

namespace links {

enum class SensorFault {
  None,
  AboveRange,   // scanner "+9999": thermocouple broken or input above range
  BelowRange,   // scanner "-0000": input below range
  Overload,     // balance "H"
  Underload,    // balance "L"
  BalanceError, // balance "Err" and its code
  MeterStatus,  // flow meter: a status or link error message, no value
  NoAnswer,     // one scanner channel stopped answering (never parsed)
};

struct Fault {
  SensorFault kind = SensorFault::None;
  // The instrument's own code where it gives one ("12" of "Err  12", the
  // status byte of the flow meter's message).
  QString code;

  bool operator==(const Fault &) const = default;
  explicit operator bool() const { return kind != SensorFault::None; }
};

// A complete scanner answer: ">" then a sign and digits without a decimal
// point is the module's mark for an input beyond its range ("+9999" above,
// "-0000" below); every reading carries a point.
Fault scannerAnswerFault(const QString &line);

// A complete balance line: "H" or "L" where the display shows them, or
// "Err" and a code, with no digits in the value field.
Fault balanceLineFault(const QString &line);

// What a complete flow meter line says about its sensor: a status message
// (":04" node "00" status index) with a status other than 00, or a link
// error message (":01" code), is a fault; a readable measured value is
// none. Empty (nullopt-like: kind None and `known` false) for anything
// else, which leaves the state as it was.
struct MeterAnswer {
  bool known = false; // the line is a measured value or a status message
  Fault fault;
};
MeterAnswer meterAnswerFault(const QString &line);

// Short, for the status line: "Fühlerbruch", "Überlast", "Err 12", ...
QString faultName(const Fault &fault);
// The caption's tooltip: what the instrument sent and what it means.
QString faultToolTip(const Fault &fault);
// The status word published for a faulty value in place of "online":
// "over_range", "under_range", "overload", "underload", "error",
// "offline" for a silent channel; "online" for none.
const char *faultStatusWord(SensorFault kind);

} // namespace links
