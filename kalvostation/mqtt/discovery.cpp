#include "kalvostation/mqtt/discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace mqtt {

std::string discoveryNode(const QString &prefix) {
  return topicSegment(prefix).toStdString();
}

std::string discoveryFilter(const QString &discoveryPrefix,
                            const QString &prefix) {
  return discoveryPrefix.toStdString() + "/+/" + discoveryNode(prefix) +
         "/+/config";
}

namespace {

QString nameOf(std::size_t value,
               const std::array<QString, TemperatureCount> &temperatureNames) {
  if (value < TemperatureCount)
    return QStringLiteral("Temperatur ") + temperatureNames[value];
  switch (value) {
  case Drehzahl:
    return QStringLiteral("Pumpe Drehzahl");
  case Motorstrom:
    return QStringLiteral("Pumpe Motorstrom");
  case Rampenstufe:
    return QStringLiteral("Pumpe Rampenstufe");
  case Fluss:
    return QStringLiteral("CORI Fluss");
  case Druck:
    return QStringLiteral("Druck");
  case Masse:
    return QStringLiteral("Waage Masse");
  case Massenstrom:
    return QStringLiteral("Waage Massenstrom");
  case ProtokollAktiv:
    return QStringLiteral("Protokoll aktiv");
  case ProtokollSampleId:
    return QStringLiteral("Protokoll Sample-ID");
  default:
    return QString();
  }
}

QJsonObject availability(const std::string &topic) {
  return {{QStringLiteral("topic"), QString::fromStdString(topic)},
          {QStringLiteral("payload_available"), QLatin1String(Online)},
          {QStringLiteral("payload_not_available"), QLatin1String(Offline)}};
}

// A status that may carry a fault's word ("over_range", "overload"): any
// word but "online" makes the value unavailable.
QJsonObject faultAwareAvailability(const std::string &topic) {
  QJsonObject a = availability(topic);
  a.insert(QStringLiteral("value_template"),
           QStringLiteral("{{ 'online' if value == 'online' else 'offline' "
                          "}}"));
  return a;
}

} // namespace

std::vector<RetainedMessage>
discoveryConfigs(const QString &discoveryPrefix, const QString &prefix,
                 const std::vector<std::string> &valueTopics,
                 const std::array<QString, TemperatureCount> &temperatureNames,
                 const QString &version) {
  const std::string node = discoveryNode(prefix);
  const std::vector<std::string> instrumentStatus =
      instrumentStatusTopics(prefix);
  const std::vector<std::string> channelStatus =
      channelStatusTopics(valueTopics);
  QJsonObject device{
      {QStringLiteral("identifiers"),
       QJsonArray{QString::fromStdString("kalvostation_" + node)}},
      {QStringLiteral("name"), QStringLiteral("Kalvostation ") + prefix},
      {QStringLiteral("manufacturer"), QStringLiteral("labsuite")},
      {QStringLiteral("model"), QStringLiteral("kalvostation")}};
  if (!version.isEmpty())
    device.insert(QStringLiteral("sw_version"), version);
  std::vector<RetainedMessage> out;
  for (std::size_t v = 0; v < ValueCount && v < valueTopics.size(); ++v) {
    std::string object = relativeTopic(valueTopics[v], prefix);
    for (char &c : object)
      if (c == '/')
        c = '_';
    const bool binary = v == ProtokollAktiv;
    QJsonObject config{
        {QStringLiteral("name"), nameOf(v, temperatureNames)},
        {QStringLiteral("unique_id"),
         QString::fromStdString("kalvostation_" + node + "_" + object)},
        {QStringLiteral("state_topic"), QString::fromStdString(valueTopics[v])},
        {QStringLiteral("device"), device},
        {QStringLiteral("origin"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("kalvostation")}}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")}};
    QJsonArray avail{availability(statusTopic(prefix))};
    if (const auto i = instrumentOf(v))
      avail.append(faultAwareAvailability(
          instrumentStatus[static_cast<std::size_t>(*i)]));
    if (v < channelStatus.size())
      avail.append(faultAwareAvailability(channelStatus[v]));
    config.insert(QStringLiteral("availability"), avail);
    if (binary) {
      config.insert(QStringLiteral("payload_on"), QStringLiteral("1"));
      config.insert(QStringLiteral("payload_off"), QStringLiteral("0"));
    }
    const ValueKind k = kindOf(v);
    if (*k.unit)
      config.insert(QStringLiteral("unit_of_measurement"),
                    QString::fromUtf8(k.unit));
    if (*k.deviceClass)
      config.insert(QStringLiteral("device_class"),
                    QString::fromUtf8(k.deviceClass));
    if (*k.stateClass)
      config.insert(QStringLiteral("state_class"),
                    QString::fromUtf8(k.stateClass));
    const QByteArray json =
        QJsonDocument(config).toJson(QJsonDocument::Compact);
    out.push_back({discoveryPrefix.toStdString() +
                       (binary ? "/binary_sensor/" : "/sensor/") + node + "/" +
                       object + "/config",
                   json.toStdString()});
  }
  return out;
}

} // namespace mqtt
