#pragma once
// The connection to the broker, in a thread of its own, so that nothing
// the broker or the network does (a slow name lookup, a connection that
// hangs, a broker that stops reading) ever waits in the window's thread.
// The window's side only hands over the newest payload per value: at most
// one waits per value, so what waits for the broker is bounded.
//
// One station per topic prefix. Two guards keep a second one off:
// - on one machine, a lock file per broker and client id, taken before
//   connecting, in a folder only this user may write: a second station of
//   this user would otherwise take the first one's connection (same
//   client id), and the two would throw each other off for good;
// - on the broker, a claim (see claim.h): each connection first reads the
//   retained "<prefix>/station" and "<prefix>/status"; a claim that may be
//   held is watched for its owner's renewal, and one that is not renewed
//   is taken over. The owner renews its claim while it publishes; of two
//   claims that cross in flight, the earlier start stays.

#include "kalvostation/mqtt/report.h"
#include "kalvostation/mqtt/settings.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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
    // Per retained topic: the broker drops it `expiryS` after it was last
    // sent (a word that something is live, which must die with the
    // station); on a broker of MQTT 3.1.1 it is not retained at all.
    std::vector<bool> expiring;
    int expiryS = 0;
    // Sent instead of the offered payloads when the station gives the
    // prefix to another station after it published: what it said of
    // itself made false (instruments offline, its state cleared).
    std::vector<std::pair<std::size_t, std::string>> lastWords;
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

// The lock of one client id at one broker on this machine, held as long as
// this process runs (the system drops an flock with its last descriptor,
// so a station that died leaves no lock behind). The file lies in a
// folder only this user may write (lockFolder()); it is opened without
// following a link, and one that is not this user's own regular file is
// removed, never honoured.
class LinkLock {
public:
  LinkLock() = default;
  ~LinkLock();
  LinkLock(const LinkLock &) = delete;
  LinkLock &operator=(const LinkLock &) = delete;
  bool held() const { return fd_ >= 0; }

  enum Result { Taken, Held, Failed };
  // Held: `holder` says who holds it ("<program> pid <pid>"); Failed:
  // `holder` says why it could not be taken.
  Result take(const QString &path, std::string &holder);

private:
  static std::string holderOf(int fd);
  int fd_ = -1;
};

// The folder of the link's lock files, one only this user may write:
// $XDG_RUNTIME_DIR when it is this user's own folder with no rights for
// others (never a link); else "labsuite-<uid>" in the temporary folder,
// made 0700 and checked the same way; else "labsuite-locks" in the user's
// cache folder. Empty, with `problem` set, when none of them is.
QString lockFolder(QString *problem = nullptr);

// The lock file of one client id at one broker in lockFolder(); empty
// when there is none.
QString lockFilePath(const Settings &settings);

} // namespace mqtt
