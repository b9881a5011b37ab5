#pragma once
// A real Mosquitto broker as a child of a test: its own config in the
// test's folder, a free loopback port (kept across a kill and restart),
// optional login and TLS; and a subscriber on it (libmosquitto in its own
// thread) that keeps every message it gets. Every wait is bounded.

#include "programenv.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace e2e {

// A CA and a server certificate for 127.0.0.1 made with openssl; false
// with `error` set when openssl fails.
struct Certificates {
  QString caFile, certFile, keyFile;
};
// `subjectAltName` is the name the server certificate is made out to.
bool makeCertificates(const QString &folder, const QString &name,
                      Certificates &out, QString &error,
                      const QByteArray &subjectAltName = "IP:127.0.0.1");

class Broker {
public:
  struct Options {
    QString user, password; // login required when user is set
    std::optional<Certificates> tls;
  };
  Broker(const QString &folder, Options options);
  ~Broker();

  // Starts it; the first start picks the port, a restart takes it again.
  bool start(QString &error, int timeoutMs = 10000);
  // Mosquitto ACL lines for the next start; empty: every client may do all.
  void setAcl(const QByteArray &acl) { acl_ = acl; }
  // A further user of the password file (login must be on: Options::user).
  void addUser(const QString &user, const QString &password) {
    moreUsers_.emplace_back(user, password);
  }
  // SIGKILL: no goodbye to the clients, as when the broker's machine dies.
  void kill();
  int port() const { return port_; }
  QString output() const { return output_; }
  // Its log up to now (what it wrote since the start, too).
  QString log();

private:
  testsupport::ProgramFolders own_; // its home and working folder
  QString folder_;
  Options options_;
  QByteArray acl_;
  std::vector<std::pair<QString, QString>> moreUsers_;
  int port_ = 0;
  std::unique_ptr<QProcess> process_;
  QString output_;
};

class Subscriber {
public:
  struct Message {
    std::string topic, payload;
    bool retained = false;
    qint64 ms = 0; // since the subscriber started
  };
  struct Options {
    QString user, password;
    QString caFile; // TLS when set
  };
  // Subscribes to `filter` (again after every reconnect).
  Subscriber(int port, const std::string &filter, Options options = {});
  ~Subscriber();

  bool connected() const;
  // Publishes as another client of the broker would (QoS 1).
  void publish(const std::string &topic, const std::string &payload,
               bool retain);
  std::vector<Message> messages() const;
  // Newest payload per topic.
  std::map<std::string, Message> latest() const;
  std::optional<Message> latest(const std::string &topic) const;

private:
  static void onConnect(mosquitto *, void *self, int rc);
  static void onMessage(mosquitto *, void *self, const mosquitto_message *);
  mosquitto *m_ = nullptr;
  std::string filter_;
  mutable std::mutex mutex_;
  bool connected_ = false;
  std::vector<Message> messages_;
  qint64 startMs_ = 0;
};

// A TCP listener on a free loopback port that never accepts or answers:
// connecting works, MQTT never does.
class SilentListener {
public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

// A free TCP port on 127.0.0.1 (free when asked).
int freeLoopbackPort();

} // namespace e2e
