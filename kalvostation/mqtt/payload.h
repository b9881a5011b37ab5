#pragma once
// What the station publishes: one retained topic per value under the
// configured prefix, each payload a plain number with "." as the decimal
// point (whatever the user's regional settings), and the status topic for
// the birth and last-will messages. Plain functions, no widgets.

#include <QString>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mqtt {

// Room for the longest number text formatNumber writes.
inline constexpr std::size_t NumberTextSize = 32;

// Up to 15 significant digits, no trailing zeros, "." as decimal point,
// exponent form ("1e+16", "1e-05") only where the station's own number
// form uses it; -0 is "0". Returns the length written, 0 for a value that
// is no finite number (nothing is published for it).
std::size_t formatNumber(double value, char (&out)[NumberTextSize]);
std::string numberText(double value);

// A label caption as one topic level: umlauts and "ß" spelled out in
// ASCII, characters with a meaning in topics ("/", "+", "#") and every
// other character outside letters, digits, "-" and "_" become "_".
// "S:Reaktor" -> "S_Reaktor", "Kühlung-ein" -> "Kuehlung-ein".
QString topicSegment(const QString &caption);

inline constexpr std::size_t TemperatureCount = 8;

// The values in topic order; the first eight are lbl_Temperatur(1) to (8).
enum Value : std::size_t {
  Temperature1 = 0,
  Drehzahl = TemperatureCount, // pump speed, 1/min
  Motorstrom,                  // pump current, mA
  Rampenstufe,                 // ramp step, 0 to 40
  Fluss,                       // flow meter value, as lbl_CORI shows it
  Druck,                       // system pressure, bar
  Masse,                       // balance mass, g
  Massenstrom,                 // mass flow, mg/s
  ProtokollAktiv,              // 1 while a record is logging, else 0
  ProtokollSampleId,           // its sample id; empty while none
  ValueCount
};

// The station's values at one moment; empty where the station has not
// read the instrument yet, so nothing false is published.
struct Snapshot {
  std::array<std::optional<double>, TemperatureCount> temperatures{};
  std::optional<double> drehzahl, motorstrom, fluss, druck, masse, massenstrom;
  int rampenstufe = 0;
  bool logging = false;
  QString sampleId;
};

// Topics in Value order. temperatureNames are the captions of the name
// labels beside lbl_Temperatur(1) to (8).
std::vector<std::string>
valueTopics(const QString &prefix,
            const std::array<QString, TemperatureCount> &temperatureNames);

// "online" (birth) and "offline" (last will, and the goodbye of a clean
// end), retained.
std::string statusTopic(const QString &prefix);
inline constexpr const char *Online = "online";
inline constexpr const char *Offline = "offline";

// The payload of one value into `out` (its storage is reused); false when
// the station has no value for it.
bool payloadOf(const Snapshot &snapshot, std::size_t value, std::string &out);

} // namespace mqtt
