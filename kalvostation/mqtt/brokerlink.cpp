#include "kalvostation/mqtt/brokerlink.h"

#include "kalvostation/mqtt/claim.h"
#include "kalvostation/mqtt/payload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <openssl/ssl.h>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// A connection that is made but brings no CONNACK in this time is given up.
constexpr auto ConnectTimeout = std::chrono::seconds(10);
// How long one turn of the loop waits for the socket; also how soon a new
// payload or a stop request is seen.
constexpr int LoopWaitMs = 50;

struct Slot {
  std::string payload;
  bool has = false;   // a payload was offered
  bool dirty = false; // not yet sent on this connection
};

struct Config {
  Settings settings;
  std::string password;
  BrokerLink::Topics topics;
  std::string claim;
  QString lockFile;
  bool v5 = true; // MQTT 5, unless the broker speaks only 3.1.1
};

struct Received {
  std::string topic, payload;
  bool retained = false;
};

// What the library's callbacks tell about the attempt under way.
struct Attempt {
  bool connackSeen = false;
  int connack = -1;
  std::string lastError; // the library's last error log line
  int subscribeMid = -1, barrierMid = -1;
  bool subscribed = false, barrierPassed = false;
  std::vector<Received> inbox; // handled by the loop, in order
};

void onConnect(mosquitto *, void *obj, int rc) {
  auto *a = static_cast<Attempt *>(obj);
  a->connackSeen = true;
  a->connack = rc;
}

void onSubscribe(mosquitto *, void *obj, int mid, int, const int *) {
  auto *a = static_cast<Attempt *>(obj);
  if (mid == a->subscribeMid)
    a->subscribed = true;
}

void onUnsubscribe(mosquitto *, void *obj, int mid) {
  auto *a = static_cast<Attempt *>(obj);
  if (mid == a->barrierMid)
    a->barrierPassed = true;
}

void onMessage(mosquitto *, void *obj, const mosquitto_message *msg) {
  if (!msg || !msg->topic)
    return;
  auto *a = static_cast<Attempt *>(obj);
  if (a->inbox.size() > 1000)
    return; // a flood under the cleanup filter; the next connection sees it
  a->inbox.push_back(
      {msg->topic,
       std::string(static_cast<const char *>(msg->payload),
                   msg->payload ? static_cast<std::size_t>(msg->payloadlen)
                                : 0),
       msg->retain});
}

void onLog(mosquitto *, void *obj, int level, const char *text) {
  // Errors only: the library never puts the password into them.
  if (text && (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)))
    static_cast<Attempt *>(obj)->lastError = text;
}

void initLibraryOnce() {
  static std::once_flag once;
  // Never cleaned up: a link thread may still be ending when the program
  // does.
  std::call_once(once, [] { mosquitto_lib_init(); });
}

QString text(const std::string &s) { return QString::fromStdString(s); }

} // namespace

struct BrokerLink::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Slot> mailbox;
  bool stop = false;
  bool finished = false;
  int goodbyeMs = 1000;
  EventSink sink;

  void report(const Event &e) {
    std::lock_guard lock(mutex);
    if (sink)
      sink(e);
  }
};

namespace {

using Shared = BrokerLink::Shared;

// A fresh library handle for one attempt: will, login and TLS set.
mosquitto *newHandle(const Config &c, Attempt &attempt, QString &problem) {
  const Settings &s = c.settings;
  // The library opens the certificate file by its name, and a FIFO put
  // there since the start would hold this thread for good.
  if (s.tls && !s.caFile.isEmpty()) {
    problem = caFileProblem(s.caFile);
    if (!problem.isEmpty())
      return nullptr;
  }
  mosquitto *m = mosquitto_new(s.clientId.toUtf8().constData(), true, &attempt);
  if (!m) {
    problem = QString::fromLocal8Bit(std::strerror(errno));
    return nullptr;
  }
  // MQTT 5 for its message expiry: a retained word that the station is
  // live dies with the station.
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION,
                       c.v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(m, onConnect);
  mosquitto_log_callback_set(m, onLog);
  mosquitto_subscribe_callback_set(m, onSubscribe);
  mosquitto_unsubscribe_callback_set(m, onUnsubscribe);
  mosquitto_message_callback_set(m, onMessage);
  int rc = mosquitto_will_set(m, c.topics.status.c_str(),
                              static_cast<int>(std::strlen(Offline)), Offline,
                              1, true);
  if (rc == MOSQ_ERR_SUCCESS && !s.username.isEmpty())
    rc = mosquitto_username_pw_set(m, s.username.toUtf8().constData(),
                                   c.password.empty() ? nullptr
                                                      : c.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && s.tls) {
    if (s.caFile.isEmpty())
      rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    else
      rc = mosquitto_tls_set(m, s.caFile.toLocal8Bit().constData(), nullptr,
                             nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS && !s.tlsVerify) {
      // Only on the operator's explicit word in the settings file.
      rc = mosquitto_tls_opts_set(m, SSL_VERIFY_NONE, nullptr, nullptr);
      if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_insecure_set(m, true);
    }
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    problem = QString::fromUtf8(mosquitto_strerror(rc));
    mosquitto_destroy(m);
    return nullptr;
  }
  return m;
}

bool sendRetained(mosquitto *m, const std::string &topic,
                  const std::string &payload, int qos) {
  return mosquitto_publish(m, nullptr, topic.c_str(),
                           static_cast<int>(payload.size()), payload.data(),
                           qos, true) == MOSQ_ERR_SUCCESS;
}

// Retained, and dropped by the broker after `expiryS` unless sent again;
// a broker of MQTT 3.1.1 cannot drop it, so it is not retained there.
bool sendExpiring(mosquitto *m, const Config &c, const std::string &topic,
                  const std::string &payload, int qos, int expiryS) {
  if (!c.v5)
    return mosquitto_publish(m, nullptr, topic.c_str(),
                             static_cast<int>(payload.size()), payload.data(),
                             qos, false) == MOSQ_ERR_SUCCESS;
  mosquitto_property *props = nullptr;
  int rc =
      mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                   static_cast<uint32_t>(expiryS));
  if (rc == MOSQ_ERR_SUCCESS)
    rc = mosquitto_publish_v5(m, nullptr, topic.c_str(),
                              static_cast<int>(payload.size()), payload.data(),
                              qos, true, props);
  mosquitto_property_free_all(&props);
  return rc == MOSQ_ERR_SUCCESS;
}

// One of the offered topics, with its expiry where it has one.
bool publishSlot(mosquitto *m, const Config &c, std::size_t i,
                 const std::string &payload, int qos) {
  if (i < c.topics.expiring.size() && c.topics.expiring[i] &&
      c.topics.expiryS > 0)
    return sendExpiring(m, c, c.topics.retained[i], payload, qos,
                        c.topics.expiryS);
  return sendRetained(m, c.topics.retained[i], payload, qos);
}

// The claim, renewed while the station publishes: the broker drops it
// when the station dies and renews it no more. Retained on either
// protocol, since the claim must be read at the next start.
void publishClaim(mosquitto *m, const Config &c) {
  const int expiryS = static_cast<int>(
      std::chrono::ceil<std::chrono::seconds>(ClaimStaleAfter).count());
  if (c.v5)
    sendExpiring(m, c, c.topics.station, c.claim, 1, expiryS);
  else
    sendRetained(m, c.topics.station, c.claim, 1);
}

bool oldProtocolRefused(int connack) {
  // 3.1.1's "unacceptable protocol version", or 5's own code for it.
  return connack == 1 || connack == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION;
}

// Sends what waits, unless the last payloads are not out yet: then they
// wait on, and are replaced by newer ones, instead of piling up in the
// library.
void sendWaiting(mosquitto *m, Shared &sh, const Config &c,
                 std::vector<std::pair<std::size_t, std::string>> &batch) {
  if (mosquitto_want_write(m))
    return;
  batch.clear();
  {
    std::lock_guard lock(sh.mutex);
    for (std::size_t i = 0; i < sh.mailbox.size(); ++i) {
      if (!sh.mailbox[i].dirty)
        continue;
      sh.mailbox[i].dirty = false;
      batch.emplace_back(i, sh.mailbox[i].payload);
    }
  }
  for (const auto &[i, payload] : batch)
    if (!publishSlot(m, c, i, payload, 0)) {
      std::lock_guard lock(sh.mutex);
      sh.mailbox[i].dirty = true;
    }
}

Failure classify(int rc, int err, const Attempt &a, bool wasConnected) {
  if (a.connackSeen && a.connack != 0)
    return Failure::Refused;
  if (rc == MOSQ_ERR_TLS)
    return Failure::Tls;
  if (rc == MOSQ_ERR_AUTH || rc == MOSQ_ERR_CONN_REFUSED)
    return Failure::Refused;
  if (wasConnected)
    return Failure::Lost;
  if (rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_NO_CONN ||
      rc == MOSQ_ERR_CONN_LOST)
    return err == 0 && rc == MOSQ_ERR_ERRNO ? Failure::Other
                                            : Failure::Unreachable;
  return Failure::Other;
}

QString describe(int rc, int err, const Attempt &a, bool v5) {
  if (a.connackSeen && a.connack != 0)
    return QString::fromUtf8(v5 ? mosquitto_reason_string(a.connack)
                                : mosquitto_connack_string(a.connack));
  if (rc == MOSQ_ERR_ERRNO && err != 0)
    return QString::fromLocal8Bit(std::strerror(err));
  if (rc == MOSQ_ERR_TLS && !a.lastError.empty())
    return text(a.lastError);
  return QString::fromUtf8(mosquitto_strerror(rc));
}

// Waits until our last word comes back through our own subscription: the
// broker has then taken everything sent before it. Closing the socket
// while the broker's messages wait unread in it makes the system reset
// the connection, and the broker throws away what it had not read yet.
void awaitEcho(mosquitto *m, const std::string &topic,
               const std::string &payload, int waitMs) {
  auto *a = static_cast<Attempt *>(mosquitto_userdata(m));
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
  while (Clock::now() < until) {
    for (const Received &r : a->inbox)
      if (r.topic == topic && r.payload == payload)
        return;
    a->inbox.clear();
    if (mosquitto_loop(m, LoopWaitMs, 1) != MOSQ_ERR_SUCCESS)
      return;
  }
}

// Disconnects cleanly (the broker drops the will) and waits until the
// DISCONNECT is written: the library then closes the socket.
void leave(mosquitto *m, int waitMs) {
  mosquitto_disconnect(m);
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
  while (mosquitto_socket(m) != -1 && Clock::now() < until)
    if (mosquitto_loop(m, LoopWaitMs, 1) != MOSQ_ERR_SUCCESS)
      break;
}

// The last values (the record ended, ...) go out before "offline", on the
// same connection, so a consumer that sees "offline" has them already.
// QoS 0 on purpose: the library writes those in order before the
// DISCONNECT, while QoS 1 ones beyond the broker's window of unacknowledged
// messages would wait and be dropped with the connection.
void goodbye(mosquitto *m, Shared &sh, const Config &c, int waitMs) {
  {
    std::lock_guard lock(sh.mutex);
    for (std::size_t i = 0; i < sh.mailbox.size(); ++i)
      if (sh.mailbox[i].dirty)
        publishSlot(m, c, i, sh.mailbox[i].payload, 0);
  }
  sendRetained(m, c.topics.station, std::string(), 0);
  sendRetained(m, c.topics.status, Offline, 0);
  // Within the time the program's end leaves; a broker that lets the
  // station write but not read sends no echo.
  awaitEcho(m, c.topics.status, Offline, std::min(waitMs / 2, 500));
  leave(m, waitMs);
}

// The connection's way from CONNACK to the claim's rule.
enum class Setup {
  Subscribing, // reading the retained claim and status
  Barrier,     // until the broker has sent them
  Done,        // the claim's rule decides from here on
};

// How the connection ended when it was not a failure of the network.
constexpr int RcDuplicate = -2;
constexpr int RcNoAnswer = -1;
constexpr int RcOldProtocol = -3;

bool isRunning(qint64 pid) {
  if (pid <= 0)
    return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The station gives the prefix to another: what it said of itself goes
// false (its instruments offline, its JSON state gone), then "offline";
// the station that stays says "online" again when it sees that.
void yieldGoodbye(mosquitto *m, const Config &c) {
  for (const auto &[i, payload] : c.topics.lastWords)
    publishSlot(m, c, i, payload, 0);
  sendRetained(m, c.topics.status, Offline, 0);
  awaitEcho(m, c.topics.status, Offline, 500);
  leave(m, 1000);
}

void run(std::shared_ptr<Shared> sh, Config c) {
  // The program's termination signals go to its own thread: one taken
  // here would break off a write to the broker halfway (no SA_RESTART),
  // and the rest of the packet would follow as garbage.
  sigset_t blocked;
  sigfillset(&blocked);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  initLibraryOnce();
  const Settings &s = c.settings;
  const QByteArray host = s.host.toUtf8();
  const QString thisHost = hostName();
  std::vector<std::pair<std::size_t, std::string>> batch;
  const std::set<std::string> ownTopics(c.topics.retained.begin(),
                                        c.topics.retained.end());
  LinkLock lock;
  int failures = 0;
  const auto stopping = [&] {
    std::lock_guard guard(sh->mutex);
    return sh->stop;
  };
  const auto markAllDirty = [&] {
    std::lock_guard guard(sh->mutex);
    for (Slot &slot : sh->mailbox)
      slot.dirty = slot.has;
  };
  while (!stopping()) {
    Attempt attempt;
    QString problem;
    mosquitto *m = nullptr;
    bool connected = false; // publishing
    int rc = MOSQ_ERR_UNKNOWN, err = 0;
    std::string holder; // the other station's claim, when refused
    const LinkLock::Result locked =
        lock.held() ? LinkLock::Taken : lock.take(c.lockFile, holder);
    if (locked == LinkLock::Held) {
      rc = RcDuplicate;
      holder = QStringLiteral("%1 auf diesem Rechner, client_id %2")
                   .arg(QString::fromStdString(holder), s.clientId)
                   .toStdString();
    } else if (locked == LinkLock::Failed) {
      problem = QString::fromStdString(holder);
      holder.clear();
    } else {
      m = newHandle(c, attempt, problem);
    }
    if (m) {
      errno = 0;
      rc = mosquitto_connect_async(m, host.constData(), s.port, s.keepaliveS);
      err = errno;
      const auto started = Clock::now();
      bool connackHandled = false;
      Setup setup = Setup::Subscribing;
      ClaimPhase phase = ClaimPhase::Reading;
      std::string retainedClaim, retainedStatus, watched;
      std::vector<std::string> leftovers; // to clear once publishing
      auto phaseBegan = Clock::now(), claimed = Clock::now(),
           renewed = Clock::now();
      std::string lastForeign;
      int foreignRepeats = 0;
      bool echoed = false;
      auto echoAt = Clock::now();
      auto foreignAt = Clock::now();
      const auto writeClaim = [&] {
        publishClaim(m, c);
        renewed = Clock::now();
      };
      const auto startPublishing = [&] {
        phase = ClaimPhase::Publishing;
        connected = true;
        failures = 0;
        sendRetained(m, c.topics.status, Online, 1);
        // A broker that restarted may have lost every retained value.
        markAllDirty();
        sh->report({true, Failure::Other, QString(), 0});
      };
      const auto apply = [&](ClaimStep step, const std::string &claim) {
        const auto now = Clock::now();
        switch (step) {
        case ClaimStep::Wait:
          break;
        case ClaimStep::Watch:
          phase = ClaimPhase::Watching;
          watched = claim;
          phaseBegan = now;
          break;
        case ClaimStep::Claim:
          writeClaim();
          phase = ClaimPhase::Claiming;
          phaseBegan = claimed = now;
          echoed = false;
          break;
        case ClaimStep::Publish:
          startPublishing();
          break;
        case ClaimStep::Reassert:
          writeClaim();
          if (phase == ClaimPhase::Publishing) {
            sendRetained(m, c.topics.status, Online, 1);
            markAllDirty(); // ours stand, and so do our values
          }
          break;
        case ClaimStep::Yield:
          holder = claim.empty() ? watched : claim;
          rc = RcDuplicate;
          break;
        }
      };
      const auto inPhase = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() -
            (phase == ClaimPhase::Publishing ? claimed : phaseBegan));
      };
      while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
        errno = 0;
        rc = mosquitto_loop(m, LoopWaitMs, 1);
        err = errno;
        if (rc != MOSQ_ERR_SUCCESS)
          break;
        if (!connackHandled && attempt.connackSeen) {
          if (attempt.connack != 0) {
            rc = c.v5 && oldProtocolRefused(attempt.connack)
                     ? RcOldProtocol
                     : MOSQ_ERR_CONN_REFUSED;
            break;
          }
          connackHandled = true;
          std::vector<const char *> filters = {c.topics.status.c_str(),
                                               c.topics.station.c_str()};
          if (!c.topics.cleanup.empty())
            filters.push_back(c.topics.cleanup.c_str());
          mosquitto_subscribe_multiple(
              m, &attempt.subscribeMid, static_cast<int>(filters.size()),
              const_cast<char *const *>(filters.data()), 1, 0, nullptr);
        }
        if (!connackHandled && Clock::now() - started > ConnectTimeout) {
          rc = RcNoAnswer;
          break;
        }
        if (setup == Setup::Subscribing && attempt.subscribed) {
          // The broker answers in order: once this is acknowledged, the
          // retained messages of the subscription are here.
          const std::string barrier = c.topics.station + "/-";
          mosquitto_unsubscribe(m, &attempt.barrierMid, barrier.c_str());
          setup = Setup::Barrier;
        }
        // Before the barrier only retained messages come; after it a claim
        // or status is another station's live word, or our own echo.
        for (const Received &r : attempt.inbox) {
          if (rc != MOSQ_ERR_SUCCESS)
            break;
          const bool live = setup == Setup::Done;
          ClaimInput in;
          in.phase = phase;
          in.own = c.claim;
          in.watched = watched;
          if (r.topic == c.topics.station) {
            if (!live) {
              retainedClaim = r.payload;
              continue;
            }
            in.event = ClaimEvent::Claim;
            in.claim = r.payload;
            if (phase == ClaimPhase::Claiming && r.payload == c.claim &&
                !echoed) {
              echoed = true;
              echoAt = Clock::now();
            }
            if (phase == ClaimPhase::Publishing && !r.payload.empty() &&
                r.payload != c.claim) {
              // The same foreign claim again and again is a live station;
              // once in a while, a stray message.
              const auto now = Clock::now();
              if (r.payload == lastForeign && now - foreignAt < ClaimStaleAfter)
                ++foreignRepeats;
              else
                foreignRepeats = 1;
              lastForeign = r.payload;
              foreignAt = now;
              in.repeats = foreignRepeats;
            }
          } else if (r.topic == c.topics.status) {
            if (!live) {
              retainedStatus = r.payload;
              continue;
            }
            in.event = ClaimEvent::Status;
            in.status = r.payload;
          } else {
            if (r.retained && !r.payload.empty() && !ownTopics.count(r.topic))
              leftovers.push_back(r.topic);
            continue;
          }
          in.inPhase = inPhase();
          apply(decideClaim(in, thisHost, isRunning), in.claim);
        }
        attempt.inbox.clear();
        if (rc != MOSQ_ERR_SUCCESS)
          break;
        if (setup == Setup::Barrier && attempt.barrierPassed) {
          setup = Setup::Done;
          ClaimInput in;
          in.event = ClaimEvent::Retained;
          in.own = c.claim;
          in.claim = retainedClaim;
          in.status = retainedStatus;
          apply(decideClaim(in, thisHost, isRunning), retainedClaim);
        }
        if (setup == Setup::Done) {
          ClaimInput in;
          in.phase = phase;
          in.own = c.claim;
          in.claim = watched;
          in.inPhase = inPhase();
          in.echoed = echoed;
          in.sinceEcho = std::chrono::duration_cast<std::chrono::milliseconds>(
              Clock::now() - echoAt);
          apply(decideClaim(in, thisHost, isRunning), watched);
          if (rc != MOSQ_ERR_SUCCESS)
            break;
        }
        if (connected) {
          if (Clock::now() - renewed >= ClaimRenewal)
            writeClaim();
          for (const std::string &t : leftovers)
            sendRetained(m, t, std::string(), 1);
          leftovers.clear();
          sendWaiting(m, *sh, c, batch);
        }
      }
    }
    if (stopping()) {
      if (m && connected) {
        int waitMs;
        {
          std::lock_guard guard(sh->mutex);
          waitMs = sh->goodbyeMs;
        }
        goodbye(m, *sh, c, waitMs);
      } else if (m && rc == MOSQ_ERR_SUCCESS) {
        leave(m, 200); // still deciding: no word at all
      }
      if (m)
        mosquitto_destroy(m);
      break;
    }
    if (rc == RcOldProtocol) {
      // A broker of MQTT 3.1.1 only: again at once in its protocol.
      c.v5 = false;
      mosquitto_destroy(m);
      continue;
    }
    Failure kind;
    QString detail;
    if (rc == RcDuplicate) {
      if (m && connected)
        yieldGoodbye(m, c);
      else if (m)
        leave(m, 1000); // quietly: no will, nothing of ours to take back
      kind = Failure::Duplicate;
      detail = QStringLiteral("unter %1 sendet schon eine andere Station "
                              "(%2); jede Station braucht ihr eigenes "
                              "topic_prefix")
                   .arg(s.topicPrefix, QString::fromStdString(holder));
    } else if (!m) {
      kind = Failure::Other;
      detail = problem;
    } else if (rc == RcNoAnswer) {
      kind = Failure::NoAnswer;
      detail = QStringLiteral("kein CONNACK in %1 s")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(
                            ConnectTimeout)
                            .count());
    } else {
      kind = classify(rc, err, attempt, connected);
      detail = describe(rc, err, attempt, c.v5);
    }
    if (m)
      mosquitto_destroy(m);
    ++failures;
    const int retry = retryDelaySeconds(failures);
    sh->report({false, kind, detail, retry});
    std::unique_lock guard(sh->mutex);
    sh->wake.wait_for(guard, std::chrono::seconds(retry),
                      [&] { return sh->stop; });
  }
  std::lock_guard guard(sh->mutex);
  sh->finished = true;
  sh->wake.notify_all();
}

} // namespace

BrokerLink::BrokerLink(const Settings &settings, std::string password,
                       Topics topics, std::string claim, QString lockFile,
                       EventSink sink)
    : shared_(std::make_shared<Shared>()) {
  shared_->mailbox.resize(topics.retained.size());
  shared_->sink = std::move(sink);
  Config c{settings, std::move(password), std::move(topics), std::move(claim),
           std::move(lockFile)};
  thread_ = std::thread(run, shared_, std::move(c));
}

BrokerLink::~BrokerLink() { stop(); }

void BrokerLink::offer(std::size_t index, const std::string &payload) {
  std::lock_guard lock(shared_->mutex);
  if (index >= shared_->mailbox.size())
    return;
  Slot &slot = shared_->mailbox[index];
  slot.payload = payload; // reuses its storage
  slot.has = true;
  slot.dirty = true;
}

void BrokerLink::stop(int goodbyeMs) {
  if (!thread_.joinable())
    return;
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->sink = nullptr; // nothing reaches the window any more
  shared_->goodbyeMs = goodbyeMs;
  shared_->wake.notify_all();
  // A thread stuck in a name lookup cannot be interrupted; it is left to
  // end on its own (it holds its own share of the state).
  const bool ended =
      shared_->wake.wait_for(lock, std::chrono::milliseconds(goodbyeMs + 1000),
                             [this] { return shared_->finished; });
  lock.unlock();
  if (ended)
    thread_.join();
  else
    thread_.detach();
}

std::string stationClaim(const QDateTime &startUtc, const QString &host,
                         qint64 pid, const QString &clientId) {
  return QStringLiteral("%1 %2 pid %3 %4")
      .arg(startUtc.toUTC().toString(Qt::ISODateWithMs), host)
      .arg(pid)
      .arg(clientId)
      .toStdString();
}

LinkLock::~LinkLock() {
  if (fd_ >= 0)
    ::close(fd_);
}

LinkLock::Result LinkLock::take(const QString &path, std::string &holder) {
  if (path.isEmpty()) {
    QString why;
    lockFolder(&why);
    holder = QStringLiteral("kein eigener Ordner für die Sperrdatei (%1)")
                 .arg(why)
                 .toStdString();
    return Failed;
  }
  const QByteArray name = QFile::encodeName(path);
  for (int tries = 0; tries < 2; ++tries) {
    const int fd =
        ::open(name.constData(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        holder = holderOf(fd);
        ::close(fd);
        return Held;
      }
      const QByteArray info =
          QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
          QCoreApplication::applicationName().toUtf8() + '\n';
      // Only for the message of a second station: a failed write costs
      // nothing else.
      [[maybe_unused]] const bool written =
          ::ftruncate(fd, 0) == 0 &&
          ::pwrite(fd, info.constData(), static_cast<size_t>(info.size()), 0) ==
              info.size();
      fd_ = fd;
      return Taken;
    }
    const int error = errno;
    if (fd >= 0)
      ::close(fd);
    // A link, another user's file, a FIFO: not ours, so away with it.
    if (fd < 0 && error != ELOOP) {
      holder = QStringLiteral("Sperrdatei %1: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(error)))
                   .toStdString();
      return Failed;
    }
    ::unlink(name.constData());
  }
  holder = QStringLiteral("Sperrdatei %1 lässt sich nicht anlegen")
               .arg(path)
               .toStdString();
  return Failed;
}

std::string LinkLock::holderOf(int fd) {
  char buffer[128] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  QString info = n > 0 ? QString::fromUtf8(buffer, n).trimmed() : QString();
  const qsizetype space = info.indexOf(QLatin1Char(' '));
  if (space > 0)
    return QStringLiteral("%1 pid %2")
        .arg(info.mid(space + 1), info.left(space))
        .toStdString();
  return "ein Programm";
}

QString lockFolder(QString *problem) {
  const auto ownFolder = [](const QByteArray &dir, QString &why) {
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0) {
      why = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      why = QStringLiteral("kein Ordner");
      return false;
    }
    if (st.st_uid != ::geteuid()) {
      why = QStringLiteral("gehört einem anderen Benutzer");
      return false;
    }
    if ((st.st_mode & 077) != 0) {
      why = QStringLiteral("auch für andere beschreibbar oder lesbar");
      return false;
    }
    return true;
  };
  QString why;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && ownFolder(runtime, why))
    return QFile::decodeName(runtime);
  // A folder of this user's own in the temporary folder, made 0700; one
  // that stands there already counts only when it is just that.
  const QString tmp = QDir::tempPath() + QStringLiteral("/labsuite-") +
                      QString::number(::geteuid());
  const QByteArray name = QFile::encodeName(tmp);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
    why = QString::fromLocal8Bit(std::strerror(errno));
  else if (ownFolder(name, why))
    return tmp;
  QStringList tried{QStringLiteral("%1 %2").arg(tmp, why)};
  // Another user took that name first: the user's own cache folder.
  const QString cache =
      QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
      QStringLiteral("/labsuite-locks");
  const QByteArray cacheName = QFile::encodeName(cache);
  QDir().mkpath(QFileInfo(cache).absolutePath());
  if (::mkdir(cacheName.constData(), 0700) != 0 && errno != EEXIST)
    why = QString::fromLocal8Bit(std::strerror(errno));
  else if (ownFolder(cacheName, why))
    return cache;
  tried << QStringLiteral("%1 %2").arg(cache, why);
  if (problem)
    *problem = tried.join(QStringLiteral(", "));
  return {};
}

QString lockFilePath(const Settings &settings) {
  const QString folder = lockFolder();
  if (folder.isEmpty())
    return {};
  const QByteArray key =
      (settings.host + QLatin1Char(' ') + QString::number(settings.port) +
       QLatin1Char(' ') + settings.clientId)
          .toUtf8();
  const QByteArray hash =
      QCryptographicHash::hash(key, QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return folder + QStringLiteral("/labsuite-mqtt-") +
         QString::fromLatin1(hash) + QStringLiteral(".lock");
}

} // namespace mqtt
