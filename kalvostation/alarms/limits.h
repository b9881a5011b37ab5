#pragma once
// Which values of the station can have alarm limits, and how the limits
// are kept: a site's presets in station.conf ([grenzwerte]), the user's
// own in kalvostation.conf ([Grenzwerte]), one line per field, "."
// decimals:
//
//     T2_Reaktor.unten =
//     T2_Reaktor.oben = 15
//     T2_Reaktor.hysterese = 0.5
//     T2_Reaktor.verzoegerung = 5
//
// A value the user's file names at all takes the user's limits; an empty
// field is no limit. Plain functions, no widgets.

#include "kalvostation/alarms/rule.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace alarms {

struct ValueInfo {
  QString name;    // "T2_Reaktor": in the files, the list, the status line
  QString caption; // "Reaktor", as beside the value in the window
  QString unit;    // "°C", "1/min", ...
};

// The values in the window's order: the eight temperatures (T0_S_Reaktor
// to T7_Kupplung, the scanner's channels), pump speed and current, flow,
// pressure, mass and mass flow.
const QList<ValueInfo> &stationValues();

using LimitTable = QMap<QString, Limits>; // by value name; unset ones absent
// The limits of `name`; none set when absent.
Limits limitsOf(const LimitTable &table, const QString &name);

// The fields' names in the files.
inline const QString LowKey = QStringLiteral("unten");
inline const QString HighKey = QStringLiteral("oben");
inline const QString HysteresisKey = QStringLiteral("hysterese");
inline const QString DelayKey = QStringLiteral("verzoegerung");

// The limits in `values` ("Gruppe/Name" -> text, as StationSettings holds
// them) under `section` (its case ignored). Fields that are no number, a
// negative hysteresis or delay, or a low limit above the high one are
// left out and told in `problems`.
LimitTable limitsFrom(const QMap<QString, QString> &values,
                      const QString &section, QStringList *problems = nullptr,
                      QStringList *named = nullptr);

// The site's limits, overridden value by value by the user's.
LimitTable mergedLimits(const LimitTable &site, const LimitTable &user,
                        const QStringList &userNamed);

// "Gruppe/Name.feld" -> text for one value's limits, as written.
QMap<QString, QString> limitEntries(const QString &section, const QString &name,
                                    const Limits &l);

// A number of the files: "." or "," as the decimal point; empty for a
// blank field. Sets `ok` false for anything else.
std::optional<double> fileNumber(const QString &text, bool &ok);
QString fileNumberText(std::optional<double> v);

// A limit as shown: the user's decimal separator, at least one decimal
// ("15,0").
QString limitText(double v);
// The value when it came, as shown: "15,3 °C".
QString valueText(double v, const QString &unit);
// "> 15,0" or "< 2,0".
QString crossingText(Side side, double limit);

} // namespace alarms
