#include "kalvostation/mqtt/brokerlink.h"

#include "kalvostation/mqtt/payload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <openssl/ssl.h>
#include <set>
#include <signal.h>

namespace mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// A connection that is made but brings no CONNACK in this time is given up.
constexpr auto ConnectTimeout = std::chrono::seconds(10);
// A claim that has not come back in this time never will (see run()).
constexpr auto ClaimWait = std::chrono::seconds(5);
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
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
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
    if (!sendRetained(m, c.topics.retained[i], payload, 0)) {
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

QString describe(int rc, int err, const Attempt &a) {
  if (a.connackSeen && a.connack != 0)
    return QString::fromUtf8(mosquitto_connack_string(a.connack));
  if (rc == MOSQ_ERR_ERRNO && err != 0)
    return QString::fromLocal8Bit(std::strerror(err));
  if (rc == MOSQ_ERR_TLS && !a.lastError.empty())
    return text(a.lastError);
  return QString::fromUtf8(mosquitto_strerror(rc));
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
void goodbye(mosquitto *m, Shared &sh, const Config &c, int waitMs) {
  {
    std::lock_guard lock(sh.mutex);
    for (std::size_t i = 0; i < sh.mailbox.size(); ++i)
      if (sh.mailbox[i].dirty)
        sendRetained(m, c.topics.retained[i], sh.mailbox[i].payload, 1);
  }
  sendRetained(m, c.topics.station, std::string(), 1);
  sendRetained(m, c.topics.status, Offline, 1);
  leave(m, waitMs);
}

// The connection's way from CONNACK to publishing.
enum class Phase {
  Subscribing, // reading the retained claim and status
  Barrier,     // until the broker has sent them
  Claiming,    // our claim written; publishing once it is back
  Publishing,
};

// How the connection ended when it was not a failure of the network.
constexpr int RcDuplicate = -2;
constexpr int RcNoAnswer = -1;

bool isRunning(qint64 pid) {
  if (pid <= 0)
    return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void run(std::shared_ptr<Shared> sh, Config c) {
  initLibraryOnce();
  const Settings &s = c.settings;
  const QByteArray host = s.host.toUtf8();
  const QString thisHost = hostName();
  std::vector<std::pair<std::size_t, std::string>> batch;
  const std::set<std::string> ownTopics(c.topics.retained.begin(),
                                        c.topics.retained.end());
  QLockFile lock(c.lockFile);
  lock.setStaleLockTime(0); // held as long as its process runs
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
    if (!lock.isLocked() && !lock.tryLock(0)) {
      qint64 pid = 0;
      QString lockHost, app;
      lock.getLockInfo(&pid, &lockHost, &app);
      rc = RcDuplicate;
      holder = QStringLiteral("%1 pid %2 auf diesem Rechner, client_id %3")
                   .arg(app.isEmpty() ? QStringLiteral("ein Programm") : app)
                   .arg(pid)
                   .arg(s.clientId)
                   .toStdString();
    } else {
      m = newHandle(c, attempt, problem);
    }
    if (m) {
      errno = 0;
      rc = mosquitto_connect_async(m, host.constData(), s.port, s.keepaliveS);
      err = errno;
      const auto started = Clock::now();
      bool connackHandled = false;
      Phase phase = Phase::Subscribing;
      std::string retainedClaim, retainedStatus;
      std::vector<std::string> leftovers; // to clear once publishing
      auto claimed = Clock::now();
      const auto startPublishing = [&] {
        phase = Phase::Publishing;
        connected = true;
        failures = 0;
        sendRetained(m, c.topics.status, Online, 1);
        // A broker that restarted may have lost every retained value.
        markAllDirty();
        sh->report({true, Failure::Other, QString(), 0});
      };
      while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
        errno = 0;
        rc = mosquitto_loop(m, LoopWaitMs, 1);
        err = errno;
        if (rc != MOSQ_ERR_SUCCESS)
          break;
        if (!connackHandled && attempt.connackSeen) {
          if (attempt.connack != 0) {
            rc = MOSQ_ERR_CONN_REFUSED;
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
        if (phase == Phase::Subscribing && attempt.subscribed) {
          // The broker answers in order: once this is acknowledged, the
          // retained messages of the subscription are here.
          const std::string barrier = c.topics.station + "/-";
          mosquitto_unsubscribe(m, &attempt.barrierMid, barrier.c_str());
          phase = Phase::Barrier;
        }
        // Before the barrier only retained messages come; after it a claim
        // or status is another station's live word, or our own echo.
        const bool decided =
            phase == Phase::Claiming || phase == Phase::Publishing;
        for (const Received &r : attempt.inbox) {
          if (r.topic == c.topics.station) {
            if (!decided) {
              retainedClaim = r.payload;
            } else if (r.payload == c.claim) {
              if (phase == Phase::Claiming)
                startPublishing();
            } else if (!r.payload.empty() && r.payload < c.claim) {
              holder = r.payload; // claimed at the same time, but earlier
              rc = RcDuplicate;
            } else if (phase == Phase::Publishing) {
              // A later claim, or the claim cleared: ours stands, and so
              // do our values.
              sendRetained(m, c.topics.station, c.claim, 1);
              markAllDirty();
            }
          } else if (r.topic == c.topics.status) {
            if (!decided)
              retainedStatus = r.payload;
            else if (phase == Phase::Publishing && r.payload != Online)
              sendRetained(m, c.topics.status, Online, 1); // a stray will
          } else if (r.retained && !r.payload.empty() &&
                     !ownTopics.count(r.topic)) {
            leftovers.push_back(r.topic);
          }
        }
        attempt.inbox.clear();
        if (rc == RcDuplicate)
          break;
        if (phase == Phase::Barrier && attempt.barrierPassed) {
          if (claimHeld(retainedClaim, retainedStatus, thisHost, isRunning) &&
              retainedClaim != c.claim) {
            holder = retainedClaim;
            rc = RcDuplicate;
            break;
          }
          sendRetained(m, c.topics.station, c.claim, 1);
          phase = Phase::Claiming;
          claimed = Clock::now();
        }
        // A broker whose rules let the station write its topics but not
        // read them never returns the claim: the broker cannot guard the
        // prefix then, the lock on this machine still does.
        if (phase == Phase::Claiming && Clock::now() - claimed > ClaimWait)
          startPublishing();
        if (connected) {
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
    Failure kind;
    QString detail;
    if (rc == RcDuplicate) {
      if (m)
        leave(m, 1000); // quietly: no will, no "offline"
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
      detail = describe(rc, err, attempt);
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

bool claimHeld(const std::string &claim, const std::string &status,
               const QString &thisHost,
               const std::function<bool(qint64)> &running) {
  if (claim.empty() || status != Online)
    return false;
  const QStringList parts =
      QString::fromStdString(claim).split(QLatin1Char(' '));
  if (parts.size() >= 4 && parts[1] == thisHost &&
      parts[2] == QLatin1String("pid")) {
    bool ok = false;
    const qint64 pid = parts[3].toLongLong(&ok);
    if (ok && !running(pid))
      return false;
  }
  return true;
}

QString lockFilePath(const Settings &settings) {
  const QByteArray key =
      (settings.host + QLatin1Char(' ') + QString::number(settings.port) +
       QLatin1Char(' ') + settings.clientId)
          .toUtf8();
  const QByteArray hash =
      QCryptographicHash::hash(key, QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return QDir::tempPath() + QStringLiteral("/labsuite-mqtt-") +
         QString::fromLatin1(hash) + QStringLiteral(".lock");
}

} // namespace mqtt
