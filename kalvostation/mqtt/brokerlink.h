#pragma once
// The connection to the broker, in a thread of its own, so that nothing
// the broker or the network does (a slow name lookup, a connection that
// hangs, a broker that stops reading) ever waits in the window's thread.
// The window's side only hands over the newest payload per value: at most
// one waits per value, so what waits for the broker is bounded.
//
// One station per topic prefix. Two guards keep a second one off:
// - on one machine, a lock file per broker and client id, taken before
//   connecting: a second station there would otherwise take the first
//   one's connection (same client id), and the two would throw each other
//   off for good;
// - on the broker, a claim: each connection first reads the retained
//   "<prefix>/station" and "<prefix>/status". A claim of another station
//   while the status says "online" refuses this one; otherwise it writes
//   its own claim and waits for it to come back before saying "online". If
//   two start at once and both claim, the claim with the earlier start
//   time (then host, process) stays, the other leaves quietly (no
//   "offline": the status belongs to the one that stays).

#include "kalvostation/mqtt/report.h"
#include "kalvostation/mqtt/settings.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mqtt {

class BrokerLink {
public:
  struct Event {
    bool connected = false;
    Failure failure = Failure::Other; // when not connected
    QString detail;
    int retrySeconds = 0;
  };
  // Called on the link's thread; it must only pass the event on.
  using EventSink = std::function<void(const Event &)>;

  struct Topics {
    std::string status;  // birth, last will, goodbye
    std::string station; // the claim
    // Retained topics in the order offer() numbers them.
    std::vector<std::string> retained;
    // Retained messages under this filter whose topic is none of
    // `retained` are cleared once connected (configs left from an earlier
    // run); empty: none.
    std::string cleanup;
  };
  // claim: this run's claim payload (stationClaim()). lockFile: the lock
  // of this broker and client id on this machine. The password lives only
  // here and in the library's copy.
  BrokerLink(const Settings &settings, std::string password, Topics topics,
             std::string claim, QString lockFile, EventSink sink);
  ~BrokerLink();
  BrokerLink(const BrokerLink &) = delete;
  BrokerLink &operator=(const BrokerLink &) = delete;

  // The newest payload of value `index`, sent retained as soon as the
  // connection allows; one still waiting is replaced. Never blocks on the
  // network.
  void offer(std::size_t index, const std::string &payload);

  // Sends what waits (the last offers), clears the claim, says "offline"
  // on the status topic and disconnects, waiting at most about
  // `goodbyeMs`; no events come after it. Called by the destructor.
  void stop(int goodbyeMs = 1000);

  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// "<start time UTC> <host> pid <pid> <client id>": who claims a prefix.
// Claims of one moment compare by start time first, as text.
std::string stationClaim(const QDateTime &startUtc, const QString &host,
                         qint64 pid, const QString &clientId);

// A claim on the broker is held while the claiming station's status is
// "online"; one made on this host by a process that no longer runs is
// not (its will may never have come, e.g. when its connection was taken
// over).
bool claimHeld(const std::string &claim, const std::string &status,
               const QString &thisHost,
               const std::function<bool(qint64)> &running);

// The lock file of one client id at one broker, in the temporary folder
// (shared by the users of this machine).
QString lockFilePath(const Settings &settings);

} // namespace mqtt
