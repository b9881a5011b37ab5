#include "kalvostation/mqtt/payload.h"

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

} // namespace mqtt
