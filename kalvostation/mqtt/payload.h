#pragma once
// What the station publishes: one retained topic per value under the
// configured prefix, each payload a plain number with "." as the decimal
// point (whatever the user's regional settings), and the status topic for
// the birth and last-will messages. Plain functions, no widgets.

#include <QDateTime>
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

// The instruments whose availability is published, each under its own
// topic folder: temperature scanner, pump, flow meter, pressure board,
// balance.
enum class Instrument : std::size_t { Temperatur, Pumpe, Cori, Druck, Waage };
inline constexpr std::size_t InstrumentCount = 5;
// The topic folder: "temperatur", "pumpe", "cori", "druck", "waage".
const char *instrumentName(Instrument i);
// The instrument a value is read from; none for the station's own values
// (ramp step, record).
std::optional<Instrument> instrumentOf(std::size_t value);

// What a dashboard needs to show a value: its unit, and where one fits
// Home Assistant's device class and state class (empty where none).
struct ValueKind {
  const char *unit;
  const char *deviceClass;
  const char *stateClass;
};
ValueKind kindOf(std::size_t value);

// The station's values at one moment; empty where the station has not
// read the instrument yet, so nothing false is published.
struct Snapshot {
  std::array<std::optional<double>, TemperatureCount> temperatures{};
  std::optional<double> drehzahl, motorstrom, fluss, druck, masse, massenstrom;
  int rampenstufe = 0;
  bool logging = false;
  QString sampleId;
  // Per instrument: it answers (its values are current); the time of its
  // last answer, invalid while none came.
  std::array<bool, InstrumentCount> available{};
  std::array<QDateTime, InstrumentCount> lastAnswer{};
  // Per instrument: the word published in place of "online" while its
  // sensor reports a fault (links::faultStatusWord); null while none. A
  // faulty value itself is left empty, so no number goes out for it.
  std::array<const char *, InstrumentCount> fault{};
  // Per temperature channel: "online", "offline" while the channel (or the
  // scanner) is silent, or its fault's word.
  std::array<const char *, TemperatureCount> channelStatus{};
  // The station publishes (false in the snapshot taken at its end).
  bool online = true;
  // What the station's end left behind ("Pumpe läuft weiter mit 90
  // 1/min"), in the JSON state as "hinweis"; empty: no such key.
  QString note;
  QDateTime time; // when it was taken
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

// "<prefix>/<instrument>/status": "online" while the instrument answers,
// "offline" while it does not (and before its first answer), retained.
std::vector<std::string> instrumentStatusTopics(const QString &prefix);

// "<value topic>/status" of each temperature ("temperatur/Reaktor/status"):
// the channel's own status, retained, as channelStatus has it.
std::vector<std::string>
channelStatusTopics(const std::vector<std::string> &valueTopics);

// What an instrument's status topic says: "offline" while it does not
// answer, its fault's word while its sensor reports one, else "online".
const char *instrumentStatus(const Snapshot &snapshot, std::size_t instrument);
// A channel's status, "offline" where none was set.
const char *channelStatus(const Snapshot &snapshot, std::size_t channel);

// "<prefix>/state": the whole snapshot as one JSON object, retained.
std::string stateTopic(const QString &prefix);

// The instruments' status and the JSON state say what is live; the broker
// drops them this many seconds after they were last sent (MQTT 5 message
// expiry), so a station that dies leaves no "online" behind: four publish
// intervals, at least 5 s. The station sends them again at least every
// third of it.
int liveExpirySeconds(int intervalMs);

// "<prefix>/station": which running station publishes under the prefix
// (see BrokerLink); empty while none does.
std::string stationTopic(const QString &prefix);

// ISO 8601 with milliseconds and the offset from UTC:
// "2026-12-20T21:40:07.123+01:00", "...Z" for UTC.
QString isoTime(const QDateTime &t);

// The topic of a value below the prefix: "temperatur/Reaktor", "druck".
std::string relativeTopic(const std::string &topic, const QString &prefix);

// The JSON state: time stamp, the station's status, every instrument's
// availability and last answer, every value read so far with its unit
// (keyed by its topic below the prefix), the record, and the note of the
// end when there is one. Compact, UTF-8.
std::string stateJson(const Snapshot &snapshot,
                      const std::vector<std::string> &valueTopics,
                      const QString &prefix);

// The payload of one value into `out` (its storage is reused); false when
// the station has no value for it.
bool payloadOf(const Snapshot &snapshot, std::size_t value, std::string &out);

} // namespace mqtt
