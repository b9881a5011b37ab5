#include "kalvostation/mqtt/stationpublisher.h"

#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"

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
    : station_(station), report_(endpointOf(settings)), offered_(ValueCount),
      hasOffered_(ValueCount, false) {
  std::array<QString, TemperatureCount> names;
  const std::array<QLabel *, TemperatureCount> nameLabels = {
      station.Label_S_Reaktor,  station.Label_Edukt,   station.Label_Reaktor,
      station.Label_Produkt,    station.Label_K_ein,   station.Label_K_aus,
      station.Label_Verdampfer, station.Label_Kupplung};
  for (std::size_t i = 0; i < TemperatureCount; ++i)
    names[i] = nameLabels[i]->text();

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
  link_ = std::make_unique<BrokerLink>(settings, std::move(password),
                                       statusTopic(settings.topicPrefix),
                                       valueTopics(settings.topicPrefix, names),
                                       [self](const BrokerLink::Event &e) {
                                         QMetaObject::invokeMethod(
                                             self,
                                             [self, e] {
                                               if (self)
                                                 self->connectionEvent(e);
                                             },
                                             Qt::QueuedConnection);
                                       });

  sampler_.setInterval(settings.intervalMs);
  connect(&sampler_, &QTimer::timeout, this, &StationPublisher::sample);
  sampler_.start();
}

StationPublisher::~StationPublisher() { stop(); }

void StationPublisher::stop() {
  sampler_.stop();
  if (link_) {
    link_->stop();
    link_.reset();
  }
}

Snapshot StationPublisher::snapshot() const {
  const Kalvora &s = station_;
  Snapshot snap;
  for (std::size_t i = 0; i < TemperatureCount; ++i)
    snap.temperatures[i] = s.Temperatur[i + 1];
  if (lineSeen_[linkIndex(Kalvora::Link::HNP)]) {
    snap.drehzahl = s.DrehzahlIst;
    snap.motorstrom = s.Motorstrom;
  }
  if (lineSeen_[linkIndex(Kalvora::Link::CORI)])
    snap.fluss = s.CoriFlow;
  if (lineSeen_[linkIndex(Kalvora::Link::MSC1211)])
    snap.druck = s.PGesamt;
  snap.masse = s.WaageMasse;
  if (massFlowFromTwoReadings_)
    snap.massenstrom = s.Massenstrom;
  snap.rampenstufe = s.RampenStufe;
  snap.logging = s.MessLog.isOpen();
  if (snap.logging && s.Protokoll_)
    snap.sampleId = s.Protokoll_->TextSampleId->text();
  return snap;
}

void StationPublisher::sample() {
  if (!link_)
    return;
  const Snapshot snap = snapshot();
  for (std::size_t i = 0; i < ValueCount; ++i) {
    if (!payloadOf(snap, i, scratch_))
      continue;
    // Only a change goes out; the interval is the fastest any value goes.
    if (hasOffered_[i] && offered_[i] == scratch_)
      continue;
    offered_[i] = scratch_;
    hasOffered_[i] = true;
    link_->offer(i, scratch_);
  }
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
  const SettingsResult r = readSettingsFile(settingsFile, defaultClientId());
  if (!r.settings.enabled)
    return nullptr;
  QString problem;
  std::string password;
  if (!r.fileProblem.isEmpty()) {
    problem = r.fileProblem;
  } else if (!r.problems.isEmpty()) {
    problem = QStringLiteral("%1: %2").arg(
        settingsFile, r.problems.join(QStringLiteral("; ")));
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
