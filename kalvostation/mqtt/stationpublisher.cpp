#include "kalvostation/mqtt/stationpublisher.h"

#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"
#include "kalvostation/mqtt/discovery.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>

namespace mqtt {

namespace {

// Like the suite's other categories: warnings on by default. Each change
// of the connection's state is one warning-level line, so it is seen
// without switching anything on.
Q_LOGGING_CATEGORY(mqttLog, "labsuite.mqtt", QtWarningMsg)

std::size_t linkIndex(Kalvora::Link l) { return static_cast<std::size_t>(l); }

Kalvora::Link linkOf(Instrument i) {
  switch (i) {
  case Instrument::Temperatur:
    return Kalvora::Link::ADAM;
  case Instrument::Pumpe:
    return Kalvora::Link::HNP;
  case Instrument::Cori:
    return Kalvora::Link::CORI;
  case Instrument::Druck:
    return Kalvora::Link::MSC1211;
  case Instrument::Waage:
    break;
  }
  return Kalvora::Link::Waage;
}

// Offer indexes after the values.
constexpr std::size_t FirstInstrumentStatus = ValueCount;
constexpr std::size_t FirstChannelStatus =
    FirstInstrumentStatus + InstrumentCount;
constexpr std::size_t StateIndex = FirstChannelStatus + TemperatureCount;
constexpr std::size_t FirstDiscovery = StateIndex + 1;

// The broker link's part of the station's status line; a failure is a
// warning and goes to the front.
void showStatus(Kalvora &station, const QString &text, const QString &details,
                bool warning) {
  statusline::Part part;
  part.before = text;
  part.details = details;
  part.warning = warning;
  station.statusLine->setPart(statusline::Slot::Mqtt, part);
}

QString endpointOf(const Settings &s) {
  // An IPv6 address gets brackets, so the port stands apart.
  return (s.host.contains(QLatin1Char(':'))
              ? QLatin1Char('[') + s.host + QLatin1Char(']')
              : s.host) +
         QLatin1Char(':') + QString::number(s.port);
}

} // namespace

StationPublisher::StationPublisher(Kalvora &station, const Settings &settings,
                                   std::string password)
    : station_(station), settings_(settings), report_(endpointOf(settings)) {
  std::array<QString, TemperatureCount> names;
  const std::array<QLabel *, TemperatureCount> nameLabels = {
      station.Label_S_Reaktor,  station.Label_Edukt,   station.Label_Reaktor,
      station.Label_Produkt,    station.Label_K_ein,   station.Label_K_aus,
      station.Label_Verdampfer, station.Label_Kupplung};
  for (std::size_t i = 0; i < TemperatureCount; ++i)
    names[i] = nameLabels[i]->text();

  const QString &prefix = settings.topicPrefix;
  topics_ = valueTopics(prefix, names);
  for (const std::string &t : instrumentStatusTopics(prefix))
    topics_.push_back(t);
  for (const std::string &t : channelStatusTopics(valueTopics(prefix, names)))
    topics_.push_back(t);
  topics_.push_back(stateTopic(prefix));
  std::vector<RetainedMessage> configs;
  if (settings.discovery)
    configs = discoveryConfigs(settings.discoveryPrefix, prefix,
                               valueTopics(prefix, names), names,
                               QCoreApplication::applicationVersion());
  for (const RetainedMessage &c : configs)
    topics_.push_back(c.topic);
  offered_.resize(topics_.size());
  hasOffered_.assign(topics_.size(), false);

  showStatus(station,
             QStringLiteral("MQTT: verbinde mit %1").arg(endpointOf(settings)),
             QString(), false);
  if (!password.empty() && !settings.tls)
    qCWarning(mqttLog).noquote()
        << QStringLiteral("MQTT: das Passwort geht ohne TLS unverschlüsselt "
                          "zu %1")
               .arg(endpointOf(settings));

  connect(&station, &Kalvora::lineParsed, this,
          [this](Kalvora::Link l) { lineSeen_[linkIndex(l)] = true; });
  // Runs after the station's own handler of the same tick.
  connect(&station.TimerMassenstrom, &lab::Timer::timeout, this, [this] {
    if (massAltBeforeTick_)
      massFlowFromTwoReadings_ = true;
    massAltBeforeTick_ = station_.WaageMasseAlt.has_value();
  });
  connect(&station, &Kalvora::ended, this, &StationPublisher::stop);

  // Events come from the link's thread; they are handled here, in turn.
  QPointer<StationPublisher> self(this);
  BrokerLink::Topics linkTopics;
  linkTopics.status = statusTopic(prefix);
  linkTopics.station = stationTopic(prefix);
  linkTopics.retained = topics_;
  linkTopics.cleanup = discoveryFilter(settings.discoveryPrefix, prefix);
  const int expiryS = liveExpirySeconds(settings.intervalMs);
  linkTopics.expiryS = expiryS;
  linkTopics.expiring.assign(topics_.size(), false);
  for (std::size_t i = 0; i < InstrumentCount; ++i) {
    linkTopics.expiring[FirstInstrumentStatus + i] = true;
    linkTopics.lastWords.emplace_back(FirstInstrumentStatus + i, Offline);
  }
  // A channel's own status says "online" as its instrument's does: it
  // must not outlive a station that died either.
  for (std::size_t i = 0; i < TemperatureCount; ++i) {
    linkTopics.expiring[FirstChannelStatus + i] = true;
    linkTopics.lastWords.emplace_back(FirstChannelStatus + i, Offline);
  }
  linkTopics.expiring[StateIndex] = true;
  linkTopics.lastWords.emplace_back(StateIndex, std::string());
  link_ = std::make_unique<BrokerLink>(
      settings, std::move(password), std::move(linkTopics),
      stationClaim(QDateTime::currentDateTimeUtc(), hostName(),
                   QCoreApplication::applicationPid(), settings.clientId),
      lockFilePath(settings), [self](const BrokerLink::Event &e) {
        QMetaObject::invokeMethod(
            self,
            [self, e] {
              if (self)
                self->connectionEvent(e);
            },
            Qt::QueuedConnection);
      });
  // The configs go once; a reconnect sends them again.
  for (std::size_t i = 0; i < configs.size(); ++i)
    offer(FirstDiscovery + i, configs[i].payload, true);
  // A state topic switched off is removed.
  if (!settings.jsonState)
    offer(StateIndex, std::string(), true);

  if (settings.fullStateS > 0)
    fullStateEvery_ =
        std::max(1, static_cast<int>((settings.fullStateS * 1000LL +
                                      settings.intervalMs - 1) /
                                     settings.intervalMs));
  samplesToFullState_ = fullStateEvery_;
  // What says "live" goes again before the broker drops it.
  refreshEvery_ =
      std::max(1, static_cast<int>(expiryS * 1000LL / 3 / settings.intervalMs));
  samplesToRefresh_ = refreshEvery_;
  sampler_.setInterval(settings.intervalMs);
  connect(&sampler_, &QTimer::timeout, this, &StationPublisher::sample);
  sampler_.start();
}

StationPublisher::~StationPublisher() { stop(); }

void StationPublisher::stop() {
  sampler_.stop();
  if (!link_)
    return;
  // The station no longer reads or logs: a consumer must not take the
  // record or an instrument for running.
  Snapshot last = snapshot();
  last.logging = false;
  last.sampleId.clear();
  last.online = false;
  last.available.fill(false);
  last.note = station_.EndNote;
  for (std::size_t v :
       {std::size_t(ProtokollAktiv), std::size_t(ProtokollSampleId)})
    if (payloadOf(last, v, scratch_))
      offer(v, scratch_, false);
  for (std::size_t i = 0; i < InstrumentCount; ++i)
    offer(FirstInstrumentStatus + i, Offline, false);
  for (std::size_t i = 0; i < TemperatureCount; ++i)
    offer(FirstChannelStatus + i, Offline, false);
  if (settings_.jsonState)
    offer(StateIndex, stateJson(last, topics_, settings_.topicPrefix), true);
  link_->stop();
  link_.reset();
}

bool StationPublisher::offer(std::size_t index, const std::string &payload,
                             bool always) {
  if (!always && hasOffered_[index] && offered_[index] == payload)
    return false;
  offered_[index] = payload;
  hasOffered_[index] = true;
  link_->offer(index, payload);
  return true;
}

Snapshot StationPublisher::snapshot() const {
  const Kalvora &s = station_;
  Snapshot snap;
  // A value whose sensor reports a fault is no number: it is left empty,
  // and its status says why.
  for (std::size_t i = 0; i < TemperatureCount; ++i)
    if (!s.temperatureFault(static_cast<int>(i + 1)))
      snap.temperatures[i] = s.Temperatur[i + 1];
  if (lineSeen_[linkIndex(Kalvora::Link::HNP)]) {
    snap.drehzahl = s.DrehzahlIst;
    snap.motorstrom = s.Motorstrom;
  }
  if (lineSeen_[linkIndex(Kalvora::Link::CORI)] && !s.meterFault())
    snap.fluss = s.CoriFlow;
  if (lineSeen_[linkIndex(Kalvora::Link::MSC1211)])
    snap.druck = s.PGesamt;
  if (!s.balanceFault()) {
    snap.masse = s.WaageMasse;
    if (massFlowFromTwoReadings_)
      snap.massenstrom = s.Massenstrom;
  }
  snap.rampenstufe = s.RampenStufe;
  snap.logging = s.MessLog.isOpen();
  if (snap.logging && s.Protokoll_)
    snap.sampleId = s.Protokoll_->TextSampleId->text();
  // Available by the same rule as the window marks stale values; before
  // its first answer an instrument is not.
  for (std::size_t i = 0; i < InstrumentCount; ++i) {
    const Kalvora::Link l = linkOf(static_cast<Instrument>(i));
    snap.available[i] = lineSeen_[linkIndex(l)] && !s.isStale(l);
    snap.lastAnswer[i] = s.lastAnswer(l).value_or(QDateTime());
  }
  const auto word = [](const links::Fault &f) {
    return f ? links::faultStatusWord(f.kind) : nullptr;
  };
  snap.fault[std::size_t(Instrument::Waage)] = word(s.balanceFault());
  snap.fault[std::size_t(Instrument::Cori)] = word(s.meterFault());
  const bool scanner = snap.available[std::size_t(Instrument::Temperatur)];
  for (std::size_t i = 0; i < TemperatureCount; ++i) {
    const int ch = static_cast<int>(i + 1);
    const links::Fault &f = s.temperatureFault(ch);
    snap.channelStatus[i] =
        !scanner || s.isChannelStale(ch) || !s.Temperatur[i + 1]
            ? Offline
            : (f ? links::faultStatusWord(f.kind) : Online);
  }
  snap.time = s.clock().now();
  return snap;
}

void StationPublisher::sample() {
  if (!link_)
    return;
  const Snapshot snap = snapshot();
  // Now and then everything, so a steady value keeps giving points.
  bool full = false;
  if (fullStateEvery_ > 0 && --samplesToFullState_ <= 0) {
    full = true;
    samplesToFullState_ = fullStateEvery_;
  }
  bool refresh = full;
  if (--samplesToRefresh_ <= 0) {
    refresh = true;
    samplesToRefresh_ = refreshEvery_;
  }
  bool changed = false;
  // Only a change goes out; the interval is the fastest any value goes.
  for (std::size_t i = 0; i < ValueCount; ++i)
    if (payloadOf(snap, i, scratch_))
      changed = offer(i, scratch_, full) || changed;
  for (std::size_t i = 0; i < InstrumentCount; ++i)
    changed =
        offer(FirstInstrumentStatus + i, instrumentStatus(snap, i), refresh) ||
        changed;
  for (std::size_t i = 0; i < TemperatureCount; ++i)
    changed = offer(FirstChannelStatus + i, channelStatus(snap, i), refresh) ||
              changed;
  if (settings_.jsonState && (changed || refresh))
    offer(StateIndex, stateJson(snap, topics_, settings_.topicPrefix), true);
}

void StationPublisher::connectionEvent(const BrokerLink::Event &e) {
  if (!link_)
    return;
  const ConnectionReport::Output o =
      e.connected ? report_.connected()
                  : report_.failed(e.failure, e.detail, e.retrySeconds);
  showStatus(station_, o.status, o.details, !e.connected);
  if (o.logLine)
    qCWarning(mqttLog).noquote() << *o.logLine;
}

std::unique_ptr<StationPublisher> startPublishing(Kalvora &station,
                                                  const QString &settingsFile) {
  const SettingsResult r = readSettingsFile(settingsFile, hostName());
  if (!r.settings.enabled)
    return nullptr;
  QString problem;
  std::string password;
  if (!r.fileProblem.isEmpty()) {
    problem = r.fileProblem;
  } else if (!r.problems.isEmpty()) {
    // The reason first: the status line may have room for no more.
    problem = QStringLiteral("%1 (%2)").arg(
        r.problems.join(QStringLiteral("; ")), settingsFile);
  } else {
    if (!r.settings.passwordFile.isEmpty()) {
      PasswordResult p = readPasswordFile(r.settings.passwordFile);
      if (!p.problem.isEmpty())
        problem = p.problem;
      else
        password = std::move(p.password);
    }
    if (problem.isEmpty() && r.settings.tls && !r.settings.caFile.isEmpty())
      problem = caFileProblem(r.settings.caFile);
  }
  if (!problem.isEmpty()) {
    showStatus(station, QStringLiteral("MQTT aus: %1").arg(problem), problem,
               true);
    qCWarning(mqttLog).noquote() << QStringLiteral("MQTT aus: %1").arg(problem);
    return nullptr;
  }
  return std::make_unique<StationPublisher>(station, r.settings,
                                            std::move(password));
}

} // namespace mqtt
