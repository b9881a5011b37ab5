#include "brokerrun.h"
#include "listeners.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

namespace {

// A program on PATH, or in the system folders a normal user's PATH leaves
// out (Debian puts the broker into /usr/sbin); the bare name when neither
// has it, so the error names what is missing.
QString program(const QString &name) {
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty())
    found = QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin"),
               QStringLiteral("/sbin")});
  return found.isEmpty() ? name : found;
}

bool run(const QString &name, const QStringList &args, QString &error,
         const QString &folder) {
  // openssl and mosquitto_passwd in a home of their own (openssl keeps a
  // seed file there), working in the test's folder.
  const testsupport::ProgramFolders own;
  QProcess p;
  own.prepare(p);
  p.setWorkingDirectory(folder);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program(name), args);
  if (!p.waitForStarted(5000) || !p.waitForFinished(30000) ||
      p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    error = name + QLatin1Char(' ') + args.join(QLatin1Char(' ')) +
            QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()) +
            p.errorString();
    return false;
  }
  return true;
}

bool writeFile(const QString &path, const QByteArray &content) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(content) == content.size();
}

bool canConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok =
      ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

} // namespace

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool makeCertificates(const QString &folder, const QString &name,
                      Certificates &out, QString &error,
                      const QByteArray &subjectAltName) {
  const QString base = QDir(folder).filePath(name);
  out.caFile = base + QStringLiteral("-ca.crt");
  out.certFile = base + QStringLiteral("-server.crt");
  out.keyFile = base + QStringLiteral("-server.key");
  const QString caKey = base + QStringLiteral("-ca.key");
  const QString csr = base + QStringLiteral("-server.csr");
  const QString ext = base + QStringLiteral("-server.ext");
  if (!writeFile(ext, "subjectAltName=" + subjectAltName +
                          "\n"
                          "basicConstraints=CA:FALSE\n"
                          "keyUsage=digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n")) {
    error = QStringLiteral("cannot write ") + ext;
    return false;
  }
  const QString openssl = QStringLiteral("openssl");
  const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                          QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"),
                          QStringLiteral("-nodes")};
  return run(openssl,
             QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                 QStringList{QStringLiteral("-keyout"), caKey,
                             QStringLiteral("-out"), out.caFile,
                             QStringLiteral("-days"), QStringLiteral("2"),
                             QStringLiteral("-subj"),
                             QStringLiteral("/CN=Labsuite test CA ") + name},
             error, folder) &&
         run(openssl,
             QStringList{QStringLiteral("req")} + ec +
                 QStringList{QStringLiteral("-keyout"), out.keyFile,
                             QStringLiteral("-out"), csr,
                             QStringLiteral("-subj"),
                             QStringLiteral("/CN=127.0.0.1")},
             error, folder) &&
         run(openssl,
             {QStringLiteral("x509"), QStringLiteral("-req"),
              QStringLiteral("-in"), csr, QStringLiteral("-CA"), out.caFile,
              QStringLiteral("-CAkey"), caKey,
              QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
              out.certFile, QStringLiteral("-days"), QStringLiteral("2"),
              QStringLiteral("-extfile"), ext},
             error, folder);
}

Broker::Broker(const QString &folder, Options options)
    : folder_(folder), options_(std::move(options)) {}

Broker::~Broker() { kill(); }

QString Broker::log() {
  if (process_)
    output_ += QString::fromLocal8Bit(process_->readAll());
  return output_;
}

bool Broker::start(QString &error, int timeoutMs) {
  kill();
  const bool restart = port_ != 0;
  for (int tries = 0; tries < 5; ++tries) {
    if (!restart)
      port_ = freeLoopbackPort();
    QByteArray conf = "persistence false\n"
                      "log_dest stderr\n"
                      "log_type error\nlog_type warning\nlog_type notice\n"
                      "log_type information\n";
    // As root the broker would switch to its own user, which may not read
    // the test's private folder.
    if (::geteuid() == 0)
      conf += "user root\n";
    conf += "listener " + QByteArray::number(port_) + " 127.0.0.1\n";
    if (options_.user.isEmpty()) {
      conf += "allow_anonymous true\n";
    } else {
      const QString pw =
          QDir(folder_).filePath(QStringLiteral("broker.passwd"));
      if (!QFile::exists(pw)) {
        if (!run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-c"), QStringLiteral("-b"), pw, options_.user,
                  options_.password},
                 error, folder_))
          return false;
        for (const auto &[user, password] : moreUsers_)
          if (!run(QStringLiteral("mosquitto_passwd"),
                   {QStringLiteral("-b"), pw, user, password}, error, folder_))
            return false;
      }
      conf += "allow_anonymous false\npassword_file " + QFile::encodeName(pw) +
              "\n";
    }
    if (!acl_.isEmpty()) {
      const QString acl = QDir(folder_).filePath(QStringLiteral("broker.acl"));
      if (!writeFile(acl, acl_)) {
        error = QStringLiteral("cannot write ") + acl;
        return false;
      }
      conf += "acl_file " + QFile::encodeName(acl) + "\n";
    }
    if (options_.tls)
      conf += "certfile " + QFile::encodeName(options_.tls->certFile) +
              "\nkeyfile " + QFile::encodeName(options_.tls->keyFile) + "\n";
    const QString confPath =
        QDir(folder_).filePath(QStringLiteral("broker.conf"));
    if (!writeFile(confPath, conf)) {
      error = QStringLiteral("cannot write ") + confPath;
      return false;
    }
    process_ = std::make_unique<QProcess>();
    own_.prepare(*process_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(program(QStringLiteral("mosquitto")),
                    {QStringLiteral("-c"), confPath});
    if (!process_->waitForStarted(5000)) {
      error = QStringLiteral("mosquitto does not start: ") +
              process_->errorString();
      return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
      process_->waitForReadyRead(50);
      output_ += QString::fromLocal8Bit(process_->readAll());
      if (process_->state() != QProcess::Running)
        break;
      if (output_.contains(QStringLiteral(" running")) && canConnect(port_)) {
        // A test's broker takes no one from another machine.
        const std::vector<std::string> open =
            testsupport::listenersOutsideLoopback(
                static_cast<pid_t>(process_->processId()));
        if (open.empty())
          return true;
        error = QStringLiteral("mosquitto listens outside loopback: ") +
                QString::fromStdString(testsupport::joined(open));
        kill();
        return false;
      }
    }
    output_ += QString::fromLocal8Bit(process_->readAll());
    error = QStringLiteral("mosquitto on port %1 did not come up: %2")
                .arg(port_)
                .arg(output_.right(2000));
    const bool portTaken = output_.contains(QStringLiteral("in use"));
    kill();
    if (!portTaken)
      return false;
    // Taken between asking and starting: another port, or wait for the
    // same one on a restart.
    QThread::msleep(200);
  }
  return false;
}

void Broker::kill() {
  if (!process_)
    return;
  if (process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(5000);
  }
  output_ += QString::fromLocal8Bit(process_->readAll());
  process_.reset();
}

Subscriber::Subscriber(int port, const std::string &filter, Options options)
    : filter_(filter), startMs_(QDateTime::currentMSecsSinceEpoch()) {
  mosquitto_lib_init();
  m_ = mosquitto_new(nullptr, true, this);
  mosquitto_connect_callback_set(m_, &Subscriber::onConnect);
  mosquitto_message_callback_set(m_, &Subscriber::onMessage);
  if (!options.user.isEmpty())
    mosquitto_username_pw_set(m_, options.user.toUtf8().constData(),
                              options.password.toUtf8().constData());
  if (!options.caFile.isEmpty())
    mosquitto_tls_set(m_, QFile::encodeName(options.caFile).constData(),
                      nullptr, nullptr, nullptr, nullptr);
  mosquitto_reconnect_delay_set(m_, 1, 1, false);
  mosquitto_connect_async(m_, "127.0.0.1", port, 10);
  mosquitto_loop_start(m_);
}

void Subscriber::publish(const std::string &topic, const std::string &payload,
                         bool retain) {
  mosquitto_publish(m_, nullptr, topic.c_str(),
                    static_cast<int>(payload.size()), payload.data(), 1,
                    retain);
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(m_);
  mosquitto_loop_stop(m_, false);
  mosquitto_destroy(m_);
}

void Subscriber::onConnect(mosquitto *m, void *self, int rc) {
  auto *s = static_cast<Subscriber *>(self);
  if (rc != 0)
    return;
  mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
  std::lock_guard lock(s->mutex_);
  s->connected_ = true;
}

void Subscriber::onMessage(mosquitto *, void *self,
                           const struct mosquitto_message *msg) {
  auto *s = static_cast<Subscriber *>(self);
  Message m;
  m.topic = msg->topic;
  m.payload.assign(static_cast<const char *>(msg->payload),
                   static_cast<std::size_t>(msg->payloadlen));
  m.retained = msg->retain;
  m.ms = QDateTime::currentMSecsSinceEpoch() - s->startMs_;
  std::lock_guard lock(s->mutex_);
  s->messages_.push_back(std::move(m));
}

bool Subscriber::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::vector<Subscriber::Message> Subscriber::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::map<std::string, Subscriber::Message> Subscriber::latest() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Message> out;
  for (const Message &m : messages_)
    out[m.topic] = m;
  return out;
}

std::optional<Subscriber::Message>
Subscriber::latest(const std::string &topic) const {
  std::lock_guard lock(mutex_);
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
    if (it->topic == topic)
      return *it;
  return std::nullopt;
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::listen(fd_, 16) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0)
    ::close(fd_);
}

} // namespace e2e
