#include "kalvostation/mqtt/payload.h"

#include <QTimeZone>
#include <charconv>
#include <cmath>

namespace mqtt {

std::size_t formatNumber(double value, char (&out)[NumberTextSize]) {
  if (!std::isfinite(value))
    return 0;
  if (value == 0.0) { // also -0
    out[0] = '0';
    return 1;
  }
  // to_chars never follows the C library's locale, unlike printf.
  const auto r = std::to_chars(out, out + NumberTextSize, value,
                               std::chars_format::general, 15);
  return r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - out) : 0;
}

std::string numberText(double value) {
  char buf[NumberTextSize];
  return std::string(buf, formatNumber(value, buf));
}

QString topicSegment(const QString &caption) {
  QString out;
  for (const QChar c : caption) {
    switch (c.unicode()) {
    case 0xE4:
      out += QLatin1String("ae");
      continue;
    case 0xF6:
      out += QLatin1String("oe");
      continue;
    case 0xFC:
      out += QLatin1String("ue");
      continue;
    case 0xC4:
      out += QLatin1String("Ae");
      continue;
    case 0xD6:
      out += QLatin1String("Oe");
      continue;
    case 0xDC:
      out += QLatin1String("Ue");
      continue;
    case 0xDF:
      out += QLatin1String("ss");
      continue;
    default:
      break;
    }
    const char16_t u = c.unicode();
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                       (u >= '0' && u <= '9') || u == '-' || u == '_';
    out += plain ? c : QLatin1Char('_');
  }
  return out.isEmpty() ? QStringLiteral("_") : out;
}

std::vector<std::string>
valueTopics(const QString &prefix,
            const std::array<QString, TemperatureCount> &temperatureNames) {
  const std::string p = prefix.toStdString() + '/';
  std::vector<std::string> t(ValueCount);
  for (std::size_t i = 0; i < TemperatureCount; ++i)
    t[Temperature1 + i] =
        p + "temperatur/" + topicSegment(temperatureNames[i]).toStdString();
  t[Drehzahl] = p + "pumpe/drehzahl";
  t[Motorstrom] = p + "pumpe/motorstrom";
  t[Rampenstufe] = p + "pumpe/rampenstufe";
  t[Fluss] = p + "cori/fluss";
  t[Druck] = p + "druck";
  t[Masse] = p + "waage/masse";
  t[Massenstrom] = p + "waage/massenstrom";
  t[ProtokollAktiv] = p + "protokoll/aktiv";
  t[ProtokollSampleId] = p + "protokoll/sampleid";
  return t;
}

std::string statusTopic(const QString &prefix) {
  return prefix.toStdString() + "/status";
}

const char *instrumentName(Instrument i) {
  switch (i) {
  case Instrument::Temperatur:
    return "temperatur";
  case Instrument::Pumpe:
    return "pumpe";
  case Instrument::Cori:
    return "cori";
  case Instrument::Druck:
    return "druck";
  case Instrument::Waage:
    return "waage";
  }
  return "";
}

std::optional<Instrument> instrumentOf(std::size_t value) {
  if (value < TemperatureCount)
    return Instrument::Temperatur;
  switch (value) {
  case Drehzahl:
  case Motorstrom:
    return Instrument::Pumpe;
  case Fluss:
    return Instrument::Cori;
  case Druck:
    return Instrument::Druck;
  case Masse:
  case Massenstrom:
    return Instrument::Waage;
  default:
    return std::nullopt; // the ramp and the record are the station's own
  }
}

ValueKind kindOf(std::size_t value) {
  if (value < TemperatureCount)
    return {"\xc2\xb0"
            "C", // UTF-8
            "temperature", "measurement"};
  switch (value) {
  case Drehzahl:
    return {"1/min", "", "measurement"};
  case Motorstrom:
    return {"mA", "current", "measurement"};
  case Rampenstufe:
    return {"", "", "measurement"};
  case Fluss:
    // No device class fits a mass flow in kg/h.
    return {"kg/h", "", "measurement"};
  case Druck:
    return {"bar", "pressure", "measurement"};
  case Masse:
    return {"g", "weight", "measurement"};
  case Massenstrom:
    return {"mg/s", "", "measurement"};
  default:
    return {"", "", ""};
  }
}

std::vector<std::string> instrumentStatusTopics(const QString &prefix) {
  const std::string p = prefix.toStdString() + '/';
  std::vector<std::string> t;
  for (std::size_t i = 0; i < InstrumentCount; ++i)
    t.push_back(p + instrumentName(static_cast<Instrument>(i)) + "/status");
  return t;
}

std::vector<std::string>
channelStatusTopics(const std::vector<std::string> &valueTopics) {
  std::vector<std::string> t;
  for (std::size_t i = 0; i < TemperatureCount && i < valueTopics.size(); ++i)
    t.push_back(valueTopics[i] + "/status");
  return t;
}

const char *instrumentStatus(const Snapshot &s, std::size_t i) {
  if (i >= InstrumentCount || !s.online || !s.available[i])
    return Offline;
  return s.fault[i] ? s.fault[i] : Online;
}

const char *channelStatus(const Snapshot &s, std::size_t channel) {
  if (channel >= TemperatureCount || !s.online || !s.channelStatus[channel])
    return Offline;
  return s.channelStatus[channel];
}

std::string stateTopic(const QString &prefix) {
  return prefix.toStdString() + "/state";
}

std::string stationTopic(const QString &prefix) {
  return prefix.toStdString() + "/station";
}

QString isoTime(const QDateTime &t) {
  // Qt writes no offset for a local time; the offset is taken from the
  // moment itself, so it is right across a change of summer time.
  if (t.timeSpec() == Qt::UTC)
    return t.toString(Qt::ISODateWithMs);
  return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::string relativeTopic(const std::string &topic, const QString &prefix) {
  const std::string p = prefix.toStdString() + '/';
  return topic.compare(0, p.size(), p) == 0 ? topic.substr(p.size()) : topic;
}

namespace {

void appendJsonString(std::string &out, const std::string &utf8) {
  out += '"';
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendJsonString(std::string &out, const QString &text) {
  appendJsonString(out, text.toStdString());
}

} // namespace

std::string stateJson(const Snapshot &s,
                      const std::vector<std::string> &valueTopics,
                      const QString &prefix) {
  std::string out = "{\"time\":";
  appendJsonString(out, isoTime(s.time));
  out += ",\"status\":";
  appendJsonString(out, std::string(s.online ? Online : Offline));
  out += ",\"instruments\":{";
  for (std::size_t i = 0; i < InstrumentCount; ++i) {
    if (i)
      out += ',';
    appendJsonString(out,
                     std::string(instrumentName(static_cast<Instrument>(i))));
    out += ":{\"status\":";
    appendJsonString(out, std::string(instrumentStatus(s, i)));
    out += ",\"last_answer\":";
    if (s.lastAnswer[i].isValid())
      appendJsonString(out, isoTime(s.lastAnswer[i]));
    else
      out += "null";
    out += '}';
  }
  out += "},\"values\":{";
  bool first = true;
  std::string payload;
  for (std::size_t v = 0; v < ProtokollAktiv && v < valueTopics.size(); ++v) {
    if (!payloadOf(s, v, payload))
      continue; // not read yet
    if (!first)
      out += ',';
    first = false;
    appendJsonString(out, relativeTopic(valueTopics[v], prefix));
    out += ":{\"value\":";
    out += payload; // the plain topic's number, a JSON number as it stands
    out += ",\"unit\":";
    appendJsonString(out, std::string(kindOf(v).unit));
    out += '}';
  }
  out += "},\"protokoll\":{\"aktiv\":";
  out += s.logging ? "true" : "false";
  out += ",\"sampleid\":";
  if (s.logging)
    appendJsonString(out, s.sampleId);
  else
    out += "null";
  out += '}';
  if (!s.note.isEmpty()) {
    out += ",\"hinweis\":";
    appendJsonString(out, s.note);
  }
  out += '}';
  return out;
}

bool payloadOf(const Snapshot &s, std::size_t value, std::string &out) {
  const auto number = [&out](std::optional<double> v) {
    char buf[NumberTextSize];
    const std::size_t n = v ? formatNumber(*v, buf) : 0;
    if (n == 0)
      return false;
    out.assign(buf, n);
    return true;
  };
  if (value < TemperatureCount)
    return number(s.temperatures[value]);
  switch (value) {
  case Drehzahl:
    return number(s.drehzahl);
  case Motorstrom:
    return number(s.motorstrom);
  case Rampenstufe:
    return number(s.rampenstufe);
  case Fluss:
    return number(s.fluss);
  case Druck:
    return number(s.druck);
  case Masse:
    return number(s.masse);
  case Massenstrom:
    return number(s.massenstrom);
  case ProtokollAktiv:
    out.assign(s.logging ? "1" : "0");
    return true;
  case ProtokollSampleId: {
    // An empty retained payload clears the topic: no sample, no message.
    if (!s.logging) {
      out.clear();
      return true;
    }
    const QByteArray utf8 = s.sampleId.toUtf8();
    out.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return true;
  }
  default:
    return false;
  }
}

int liveExpirySeconds(int intervalMs) {
  const int four = static_cast<int>((4LL * intervalMs + 999) / 1000);
  return four > 5 ? four : 5;
}

} // namespace mqtt
