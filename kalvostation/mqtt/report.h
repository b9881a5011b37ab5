#pragma once
// What the station tells about its broker link: the status line after
// every attempt, and one log line per change of state (connected, or not
// connected for one reason), never one per attempt. Plain logic.

#include <QString>
#include <optional>

namespace mqtt {

enum class Failure {
  Unreachable, // no connection could be made (refused, no route, no name)
  Lost,        // an established connection ended
  Refused,     // the broker refused the login
  Tls,         // TLS failed, e.g. the broker's certificate is not trusted
  NoAnswer,    // connected, but the broker did not answer in time
  Duplicate,   // another running station publishes under the same prefix
  Other,
};

// Seconds until the next attempt after `failuresInARow` failed ones
// (1 for the first): 5, 10, 20, 40, then 60 s.
int retryDelaySeconds(int failuresInARow);

class ConnectionReport {
public:
  // endpoint: "host:port" as shown.
  explicit ConnectionReport(QString endpoint);

  struct Output {
    QString status;                 // status line text
    QString details;                // its tooltip
    std::optional<QString> logLine; // only on a change of state
  };

  Output connected();
  // detail: the library's or the system's words for it.
  Output failed(Failure kind, const QString &detail, int retrySeconds);

private:
  enum class State { Starting, Connected, Failed };
  QString endpoint_;
  State state_ = State::Starting;
  Failure lastFailure_ = Failure::Other;
};

} // namespace mqtt
