#pragma once
// Home Assistant's MQTT discovery: one retained config message per value
// under "<discovery prefix>/<component>/<node>/<object>/config", so that
// Home Assistant shows the station as one device with a sensor per value
// without any YAML. Plain functions, no network.

#include <QString>
#include <array>
#include <string>
#include <vector>

#include "kalvostation/mqtt/payload.h"

namespace mqtt {

struct RetainedMessage {
  std::string topic, payload;
};

// The station's node id: its topic prefix as one topic level
// ("labsuite/reaktor1" -> "labsuite_reaktor1").
std::string discoveryNode(const QString &prefix);

// The filter under which every config of this station lies.
std::string discoveryFilter(const QString &discoveryPrefix,
                            const QString &prefix);

// Configs for every value in `valueTopics` (Value order): a sensor each,
// "protokoll/aktiv" a binary sensor; the unit, device class and state
// class of kindOf(); available while the station's status and, for a
// value read from an instrument, the instrument's status say "online".
// temperatureNames are the captions beside the temperatures.
std::vector<RetainedMessage>
discoveryConfigs(const QString &discoveryPrefix, const QString &prefix,
                 const std::vector<std::string> &valueTopics,
                 const std::array<QString, TemperatureCount> &temperatureNames,
                 const QString &version);

} // namespace mqtt
