#pragma once
// What the station must show and log for a line an instrument sent,
// written out here from the instruments' line layouts and the station's
// conversions, without any of the station's own code: a fault in one of
// its parsers cannot bend these expectations.
//
// Only well-formed lines (as labsim sends them without faults) have an
// answer; anything else is std::nullopt.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <optional>

namespace oracle {

// The caption of a number in the station's general form, with `decimal`
// as the separator.
QString caption(double value, QChar decimal);

// ">+0021.4" + CR: the temperature caption.
std::optional<QString> temperature(const QByteArray &line, QChar decimal);
// "1500" + CR LF from the pump: the caption (speed or current).
std::optional<QString> pumpValue(const QByteArray &line);
// ":0680020122" + 4 hex digits + CR LF: the flow in the caption's form.
std::optional<QString> flow(const QByteArray &line, QChar decimal);

struct Balance {
  QString mass;
  bool stable = false;
};
// Two blanks, ten characters of value, a blank, the marker, CR LF.
std::optional<Balance> balance(const QByteArray &line, QChar decimal);

struct Board {
  QString value0;   // first field x 1000, absolute, two decimals
  QString pressure; // system pressure in bar, three decimals
};
// Six ";"-separated fields and CR LF.
std::optional<Board> board(const QByteArray &line, QChar decimal);

} // namespace oracle
