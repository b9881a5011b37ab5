#include "labsimrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

// The payload of a traffic line: a C-like string literal for text
// protocols, hex bytes for a binary one; a "(late by ...)" remark may
// follow either.
QByteArray payload(const QString &text) {
  QByteArray out;
  if (text.startsWith(QLatin1Char('"'))) {
    for (qsizetype i = 1; i < text.size(); ++i) {
      const QChar c = text[i];
      if (c == QLatin1Char('"'))
        break;
      if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
        out.append(static_cast<char>(c.unicode()));
        continue;
      }
      const QChar e = text[++i];
      if (e == QLatin1Char('r'))
        out.append('\r');
      else if (e == QLatin1Char('n'))
        out.append('\n');
      else if (e == QLatin1Char('x') && i + 2 < text.size()) {
        out.append(static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16)));
        i += 2;
      } else
        out.append(static_cast<char>(e.unicode()));
    }
    return out;
  }
  for (const QString &token : text.split(QLatin1Char(' '))) {
    bool ok = false;
    const int b = token.toInt(&ok, 16);
    if (!ok || token.size() != 2)
      break;
    out.append(static_cast<char>(b));
  }
  return out;
}

// Fails the test once a port and kind when labsim says the line carries
// what the program under test cannot have sent, or is set up otherwise
// than the instrument: that is the test's set-up, not a product fault.
void checkOwnLine(const LogEntry &e, QStringList &seen) {
  static const QRegularExpression foreign(
      QStringLiteral("^COM(\\d+) foreign bytes (.*)$"));
  static const QRegularExpression settings(
      QStringLiteral("^COM(\\d+) (line settings .*garbled)$"));
  QString message;
  if (const auto m = foreign.match(e.text); m.hasMatch())
    message = QStringLiteral("foreign bytes on COM%1: %2 (not sent by the "
                             "program under test: another program writes "
                             "on this test's terminal)")
                  .arg(m.captured(1), m.captured(2));
  else if (const auto m2 = settings.match(e.text); m2.hasMatch())
    message = QStringLiteral("line settings on COM%1: %2")
                  .arg(m2.captured(1), m2.captured(2));
  if (message.isEmpty())
    return;
  const QString key = message.section(QLatin1Char(':'), 0, 0);
  for (const QString &s : seen)
    if (s.section(QLatin1Char(':'), 0, 0) == key)
      return;
  seen << message;
  ADD_FAILURE() << message.toStdString()
                << "\n(what else fails in this test may follow from it)";
}

} // namespace

Labsim::Labsim(const QString &folder, quint64 seed, const QStringList &args)
    : folder_(folder), logPath_(folder + QStringLiteral("/labsim.log")) {
  args_ << QStringLiteral("--seed") << QString::number(seed)
        << QStringLiteral("--runtime-dir") << folder + QStringLiteral("/run")
        << QStringLiteral("-v") << args;
}

Labsim::~Labsim() {
  stop();
  for (const QString &name : exported_)
    qunsetenv(name.toLatin1().constData());
}

bool Labsim::start(int ports, int timeoutMs) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = QStringLiteral("pipe: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // With --console its stdin is a pipe for say(), else /dev/null.
  int in[2] = {-1, -1};
  if (args_.contains(QStringLiteral("--console")) &&
      ::pipe2(in, O_CLOEXEC) != 0) {
    error_ = QStringLiteral("pipe: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe there.
  const QByteArray log = QFile::encodeName(logPath_);
  std::vector<QByteArray> storage{QByteArrayLiteral(LABSIM_PATH)};
  for (const QString &a : args_)
    storage.push_back(a.toLocal8Bit());
  std::vector<char *> argv;
  for (QByteArray &a : storage)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const testsupport::ExecEnvironment env(own_.environment());
  const QByteArray work = QFile::encodeName(own_.work());
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // labsim runs until it is told to end: a test that crashes or is
    // killed for its time takes it along.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
      ::_exit(127);
    const int null = in[0] >= 0 ? in[0] : ::open("/dev/null", O_RDONLY);
    // The traffic log goes to a file, so labsim never blocks on a full
    // pipe.
    const int err = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(work.constData()) != 0)
      ::_exit(126);
    ::execve(LABSIM_PATH, argv.data(), env.pointers());
    ::_exit(127);
  }
  ::close(out[1]);
  out_ = out[0];
  if (in[0] >= 0) {
    ::close(in[0]);
    console_ = in[1];
    // A command to a labsim that has ended fails; it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
  }
  if (pid_ < 0) {
    error_ = QStringLiteral("cannot start %1: %2")
                 .arg(QStringLiteral(LABSIM_PATH),
                      QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }

  QByteArray text;
  QElapsedTimer timer;
  timer.start();
  while (text.count('\n') < ports && timer.elapsed() < timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[512];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0)
        break;
      text.append(buf, n);
    }
  }
  static const QRegularExpression mapping(QStringLiteral("COM(\\d+)=(\\S+)"));
  for (auto it = mapping.globalMatch(QString::fromLocal8Bit(text));
       it.hasNext();) {
    const auto m = it.next();
    links_[m.captured(1).toInt()] = m.captured(2);
  }
  if (links_.size() < ports) {
    error_ = QStringLiteral("labsim printed %1 of %2 port lines:\n%3")
                 .arg(links_.size())
                 .arg(ports)
                 .arg(logTail());
    return false;
  }
  return true;
}

bool Labsim::say(const QString &command) {
  const QByteArray line = command.toLocal8Bit() + '\n';
  return console_ >= 0 && ::write(console_, line.constData(), line.size()) ==
                              static_cast<ssize_t>(line.size());
}

void Labsim::exportPorts() {
  for (auto it = links_.cbegin(); it != links_.cend(); ++it) {
    const QString name = QStringLiteral("COM%1").arg(it.key());
    qputenv(name.toLatin1().constData(), it.value().toLocal8Bit());
    exported_ << name;
  }
}

void Labsim::update() {
  QFile file(logPath_);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(readOffset_))
    return;
  const QByteArray fresh = file.readAll();
  readOffset_ += fresh.size();
  partial_ += fresh;
  const qsizetype lastNewline = partial_.lastIndexOf('\n');
  if (lastNewline < 0)
    return;
  const QByteArray complete = partial_.left(lastNewline);
  partial_.remove(0, lastNewline + 1);

  static const QRegularExpression timed(
      QStringLiteral("^\\[\\s*(\\d+)\\.(\\d{3})\\] (.*)$"));
  static const QRegularExpression traffic(
      QStringLiteral("^COM(\\d+) (->|<-) (.*)$"));
  static const QRegularExpression portNote(QStringLiteral("^COM(\\d+)\\b"));
  for (const QByteArray &raw : complete.split('\n')) {
    const QString line = QString::fromLatin1(raw);
    const auto t = timed.match(line);
    if (!t.hasMatch())
      continue; // the start-up lines without a time
    LogEntry e;
    e.ms = t.captured(1).toLongLong() * 1000 + t.captured(2).toLongLong();
    e.seq = entries_.size();
    const QString rest = t.captured(3);
    if (const auto m = traffic.match(rest); m.hasMatch()) {
      e.kind = m.captured(2) == QLatin1String("->") ? LogEntry::ToProgram
                                                    : LogEntry::FromProgram;
      e.port = m.captured(1).toInt();
      e.bytes = payload(m.captured(3));
    } else {
      e.kind = LogEntry::Note;
      e.text = rest;
      if (const auto p = portNote.match(rest); p.hasMatch())
        e.port = p.captured(1).toInt();
    }
    latestMs_ = std::max(latestMs_, e.ms);
    if (e.kind == LogEntry::Note)
      checkOwnLine(e, trouble_);
    entries_.push_back(std::move(e));
  }
}

bool Labsim::hasNote(const QString &part) const { return noteMs(part) >= 0; }

qint64 Labsim::noteMs(const QString &part) const {
  for (const LogEntry &e : entries_)
    if (e.kind == LogEntry::Note && e.text.contains(part))
      return e.ms;
  return -1;
}

QByteArray Labsim::toProgram(int port) const {
  QByteArray all;
  for (const LogEntry &e : entries_)
    if (e.kind == LogEntry::ToProgram && e.port == port)
      all += e.bytes;
  return all;
}

QByteArray Labsim::fromProgram(int port) const {
  QByteArray all;
  for (const LogEntry &e : entries_)
    if (e.kind == LogEntry::FromProgram && e.port == port)
      all += e.bytes;
  return all;
}

std::vector<DeviceLine> Labsim::lines(int port, const QByteArray &lineEnd,
                                      const RequestFilter &answered) const {
  std::vector<DeviceLine> out;
  std::deque<QByteArray> waiting; // requests not answered yet
  QByteArray request;             // a request still coming in
  QByteArray current;
  qsizetype offset = 0, currentStart = 0;
  qint64 currentMs = 0;
  for (const LogEntry &e : entries_) {
    if (e.port != port)
      continue;
    if (e.kind == LogEntry::Note) {
      // What was on its way is lost with the cable: the requests wait for
      // nothing more, and a line cut short is no line.
      if (e.text.contains(QLatin1String("cable pulled"))) {
        waiting.clear();
        request.clear();
        current.clear();
      }
      continue;
    }
    if (e.kind == LogEntry::FromProgram) {
      if (!answered)
        continue;
      for (char c : e.bytes) {
        if (c == '\n' && request.isEmpty())
          continue; // the LF of a CR LF request
        request.append(c);
        if (c == '\r') {
          if (answered(request))
            waiting.push_back(request);
          request.clear();
        }
      }
      continue;
    }
    for (char c : e.bytes) {
      if (current.isEmpty()) {
        currentStart = offset;
        currentMs = e.ms;
      }
      current.append(c);
      ++offset;
      if (current.endsWith(lineEnd)) {
        DeviceLine line{current, currentStart, currentMs, {}};
        if (!waiting.empty()) {
          line.request = waiting.front();
          waiting.pop_front();
        }
        out.push_back(std::move(line));
        current.clear();
      }
    }
  }
  return out;
}

std::vector<FramePair> Labsim::frames(int port) const {
  std::vector<FramePair> out;
  QByteArray req, rep;
  std::size_t requests = 0, replies = 0;
  for (const LogEntry &e : entries_) {
    if (e.port != port || e.kind == LogEntry::Note)
      continue;
    const bool fromProgram = e.kind == LogEntry::FromProgram;
    QByteArray &part = fromProgram ? req : rep;
    for (char c : e.bytes) {
      part.append(c);
      if (part.size() < 9)
        continue;
      std::size_t &n = fromProgram ? requests : replies;
      if (out.size() <= n)
        out.resize(n + 1);
      if (fromProgram) {
        out[n].request = part;
        out[n].requestMs = e.ms;
      } else {
        out[n].reply = part;
        out[n].replyMs = e.ms;
      }
      ++n;
      part.clear();
    }
  }
  return out;
}

int Labsim::stop(int timeoutMs) {
  if (pid_ <= 0)
    return exitCode_;
  if (!ended_) {
    ::kill(pid_, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           timer.elapsed() < timeoutMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done != pid_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    exitCode_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                      : -1;
    ended_ = true;
  }
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  if (console_ >= 0) {
    ::close(console_);
    console_ = -1;
  }
  update();
  return exitCode_;
}

QString Labsim::logTail(int lines) const {
  QFile file(logPath_);
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("(no labsim log)");
  const QStringList all =
      QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
  return all.mid(std::max<qsizetype>(0, all.size() - lines))
      .join(QLatin1Char('\n'));
}

bool pumpEvents(int ms, const std::function<bool()> &done,
                const std::function<void()> &each) {
  // A short ticker so that the wait for more events always ends soon, also
  // in a window without timers of its own.
  QTimer ticker;
  ticker.start(5);
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    if (done && done())
      return true;
    if (timer.elapsed() >= ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents |
                                    QEventLoop::WaitForMoreEvents);
    if (each)
      each();
  }
}

qint32 frameValue(const QByteArray &frame) {
  if (frame.size() < 8)
    return 0;
  quint32 v = 0;
  for (int i = 4; i < 8; ++i)
    v = (v << 8) | static_cast<quint8>(frame[i]);
  return static_cast<qint32>(v);
}

} // namespace e2e
