#pragma once
// Publishing of the station's live values to an MQTT broker, when the
// settings file switches it on. It only reads the station's state: one
// timer takes the values at the publish interval and hands the changed
// ones to the broker link's thread, and every one of them after the full
// state interval; its part of the station's status line tells the state
// of the connection.

#include "kalvostation/mqtt/brokerlink.h"
#include "kalvostation/mqtt/payload.h"
#include "kalvostation/mqtt/report.h"
#include "kalvostation/mqtt/settings.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kalvostation/Kalvora.h"

namespace mqtt {

class StationPublisher : public QObject {
  Q_OBJECT
public:
  StationPublisher(Kalvora &station, const Settings &settings,
                   std::string password);
  ~StationPublisher() override;

  // The station's values as they stand, empty where none was read yet.
  Snapshot snapshot() const;
  // Hands over the last state (no record, every instrument "offline"),
  // says goodbye to the broker (bounded wait) and stops publishing.
  void stop();

  // The retained topics, in offer order: the values, the instruments'
  // status, the JSON state, then the discovery configs.
  const std::vector<std::string> &topics() const { return topics_; }

private:
  void sample();
  // Hands `payload` to the link when it differs from the last one of
  // topic `index`, or when `always`; true when it was handed over.
  bool offer(std::size_t index, const std::string &payload, bool always);
  void connectionEvent(const BrokerLink::Event &e);

  Kalvora &station_;
  Settings settings_;
  QTimer sampler_;
  std::unique_ptr<BrokerLink> link_;
  ConnectionReport report_;
  std::vector<std::string> topics_;
  std::vector<std::string> offered_; // last payload handed over per topic
  std::vector<bool> hasOffered_;
  std::string scratch_;
  // Every this many samples all values go out again; 0: never.
  int fullStateEvery_ = 0;
  int samplesToFullState_ = 0;
  // Every this many samples the instruments' status and the JSON state go
  // again, before their expiry on the broker.
  int refreshEvery_ = 1;
  int samplesToRefresh_ = 1;
  // Per link: a line of it has been parsed, so its values are the
  // instrument's and no longer the starting values.
  std::array<bool, 5> lineSeen_{};
  // The mass flow shown comes from two balance readings.
  bool massFlowFromTwoReadings_ = false;
  bool massAltBeforeTick_ = false;
};

// Starts publishing when the settings file switches it on and is sound;
// otherwise says in the status line what is wrong, and returns null. When
// the file does not switch it on, nothing changes at all.
std::unique_ptr<StationPublisher>
startPublishing(Kalvora &station, const QString &settingsFile = settingsPath());

} // namespace mqtt
