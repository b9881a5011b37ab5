#include "kalvostation/mqtt/brokerlink.h"

#include "kalvostation/mqtt/payload.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <openssl/ssl.h>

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
  std::string statusTopic;
  std::vector<std::string> topics;
};

// What the library's callbacks tell about the attempt under way.
struct Attempt {
  bool connackSeen = false;
  int connack = -1;
  std::string lastError; // the library's last error log line
};

void onConnect(mosquitto *, void *obj, int rc) {
  auto *a = static_cast<Attempt *>(obj);
  a->connackSeen = true;
  a->connack = rc;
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
  int rc = mosquitto_will_set(m, c.statusTopic.c_str(),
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
    if (!sendRetained(m, c.topics[i], payload, 0)) {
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

void goodbye(mosquitto *m, const Config &c, int waitMs) {
  sendRetained(m, c.statusTopic, Offline, 1);
  mosquitto_disconnect(m);
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
  // The library closes the socket once the DISCONNECT is written.
  while (mosquitto_socket(m) != -1 && Clock::now() < until)
    if (mosquitto_loop(m, LoopWaitMs, 1) != MOSQ_ERR_SUCCESS)
      break;
}

void run(std::shared_ptr<Shared> sh, Config c) {
  initLibraryOnce();
  const Settings &s = c.settings;
  const QByteArray host = s.host.toUtf8();
  std::vector<std::pair<std::size_t, std::string>> batch;
  int failures = 0;
  const auto stopping = [&] {
    std::lock_guard lock(sh->mutex);
    return sh->stop;
  };
  while (!stopping()) {
    Attempt attempt;
    QString problem;
    mosquitto *m = newHandle(c, attempt, problem);
    bool connected = false;
    int rc = MOSQ_ERR_UNKNOWN, err = 0;
    if (m) {
      errno = 0;
      rc = mosquitto_connect_async(m, host.constData(), s.port, s.keepaliveS);
      err = errno;
      const auto started = Clock::now();
      while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
        errno = 0;
        rc = mosquitto_loop(m, LoopWaitMs, 1);
        err = errno;
        if (rc != MOSQ_ERR_SUCCESS)
          break;
        if (!connected && attempt.connackSeen) {
          if (attempt.connack != 0) {
            rc = MOSQ_ERR_CONN_REFUSED;
            break;
          }
          connected = true;
          failures = 0;
          sendRetained(m, c.statusTopic, Online, 1);
          {
            // A broker that restarted may have lost every retained value.
            std::lock_guard lock(sh->mutex);
            for (Slot &slot : sh->mailbox)
              slot.dirty = slot.has;
          }
          sh->report({true, Failure::Other, QString(), 0});
        }
        if (!connected && Clock::now() - started > ConnectTimeout) {
          rc = -1; // no answer
          break;
        }
        if (connected)
          sendWaiting(m, *sh, c, batch);
      }
    }
    if (stopping()) {
      if (m && connected) {
        int waitMs;
        {
          std::lock_guard lock(sh->mutex);
          waitMs = sh->goodbyeMs;
        }
        goodbye(m, c, waitMs);
      }
      if (m)
        mosquitto_destroy(m);
      break;
    }
    Failure kind;
    QString detail;
    if (!m) {
      kind = Failure::Other;
      detail = problem;
    } else if (rc == -1) {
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
    std::unique_lock lock(sh->mutex);
    sh->wake.wait_for(lock, std::chrono::seconds(retry),
                      [&] { return sh->stop; });
  }
  std::lock_guard lock(sh->mutex);
  sh->finished = true;
  sh->wake.notify_all();
}

} // namespace

BrokerLink::BrokerLink(const Settings &settings, std::string password,
                       std::string statusTopic, std::vector<std::string> topics,
                       EventSink sink)
    : shared_(std::make_shared<Shared>()) {
  shared_->mailbox.resize(topics.size());
  shared_->sink = std::move(sink);
  Config c{settings, std::move(password), std::move(statusTopic),
           std::move(topics)};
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

} // namespace mqtt
