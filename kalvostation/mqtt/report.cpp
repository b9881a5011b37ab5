#include "kalvostation/mqtt/report.h"

#include <utility>

namespace mqtt {

int retryDelaySeconds(int failuresInARow) {
  int s = 5;
  for (int i = 1; i < failuresInARow && s < 60; ++i)
    s *= 2;
  return s < 60 ? s : 60;
}

ConnectionReport::ConnectionReport(QString endpoint)
    : endpoint_(std::move(endpoint)) {}

ConnectionReport::Output ConnectionReport::connected() {
  Output o;
  o.status = QStringLiteral("MQTT: verbunden mit %1").arg(endpoint_);
  o.details = QStringLiteral("Broker %1").arg(endpoint_);
  if (state_ != State::Connected)
    o.logLine = o.status;
  state_ = State::Connected;
  return o;
}

ConnectionReport::Output ConnectionReport::failed(Failure kind,
                                                  const QString &detail,
                                                  int retrySeconds) {
  QString reason;
  switch (kind) {
  case Failure::Refused:
    reason = QStringLiteral("Anmeldung abgelehnt");
    break;
  case Failure::Tls:
    reason = QStringLiteral("TLS-Fehler");
    break;
  case Failure::NoAnswer:
    reason = QStringLiteral("keine Antwort");
    break;
  case Failure::Duplicate:
    reason = QStringLiteral("Präfix schon belegt");
    break;
  case Failure::Lost:
  case Failure::Unreachable:
  case Failure::Other:
    break;
  }
  Output o;
  o.status = reason.isEmpty()
                 ? QStringLiteral("MQTT: getrennt, neuer Versuch in %1 s")
                       .arg(retrySeconds)
                 : QStringLiteral("MQTT: getrennt (%1), neuer Versuch in %2 s")
                       .arg(reason)
                       .arg(retrySeconds);
  o.details = QStringLiteral("Broker %1: %2").arg(endpoint_, detail);
  // A lost connection is one change; the failing attempts after it are
  // not, unless they fail for another reason.
  const bool change = state_ != State::Failed || kind != lastFailure_;
  if (change) {
    const QString what =
        state_ == State::Connected
            ? QStringLiteral("Verbindung zu %1 verloren").arg(endpoint_)
            : QStringLiteral("keine Verbindung zu %1").arg(endpoint_);
    o.logLine =
        QStringLiteral("MQTT: %1%2 (%3), neue Versuche mit "
                       "wachsendem Abstand")
            .arg(what,
                 reason.isEmpty() ? QString() : QStringLiteral(": ") + reason,
                 detail);
  }
  state_ = State::Failed;
  // After a lost connection the attempts fail to reach the broker; that
  // is the same outage, not a new state.
  lastFailure_ = kind == Failure::Lost ? Failure::Unreachable : kind;
  return o;
}

} // namespace mqtt
