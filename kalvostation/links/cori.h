#pragma once
// Coriolis mass flow meter on the ProPar ASCII protocol: the read request
// for the measured value and the conversion of the answer into a flow.

#include <QString>
#include <QStringView>
#include <optional>

namespace links::cori {

// Node 80 hex, command 4 (read), process 1 parameter 0 as a 16-bit integer.
inline const QString Request = QStringLiteral(":06800401220120\r\n");

// Characters 12 to 15 of a text (fewer when it is shorter), after dropping
// its trailing blanks: where the meter's answer carries the value.
QStringView measureField(const QString &text);

// Whether those characters can be read: none at all (a short line) or
// hexadecimal digits only. Anything else (the line end of a short status
// answer, noise) is no measured value, and the station keeps its flow.
bool hasReadableMeasure(const QString &text);

// The measured value, 0 to 65535, written as hexadecimal digits at
// characters 12 to 15; empty when there are no characters there, or when
// they are not hexadecimal digits.
std::optional<double> HexInDez(const QString &HexZahl);

// The flow for a measured value (empty counts as 0): 32000 is 100 % of the
// range; from 41942 up the reading is negative, counted down from 65535.
// Rounded to three decimals, halves to even.
double FlowMasseCORI(std::optional<double> FlowAbs);

} // namespace links::cori
