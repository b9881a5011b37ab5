#pragma once
// The instrument simulator as a child of an end-to-end test: started with
// a seed, its own runtime folder and its traffic log, its COM<n> links put
// into this process's environment for the program's port map, and its log
// read back as the bytes it exchanged on each port. Every wait is bounded.

#include "programenv.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace e2e {

// One line of labsim's traffic log: bytes on a port, or a note of its own
// ("COM3 cable pulled"). seq orders entries as the log has them.
struct LogEntry {
  enum Kind { ToProgram, FromProgram, Note };
  Kind kind = Note;
  qint64 ms = 0; // labsim's clock, from its start
  int port = 0;  // 0 for a note that names no port
  QByteArray bytes;
  QString text; // notes only
  std::size_t seq = 0;
};

// A line an instrument sent, with where it stands in the port's byte
// stream, when it went out and the request it answers (empty for lines
// sent unasked and where no request was waiting).
struct DeviceLine {
  QByteArray text; // with its line end
  qsizetype offset = 0;
  qint64 ms = 0;
  QByteArray request; // with its line end
};

// Frames of a binary protocol: the i-th reply answers the i-th request.
struct FramePair {
  QByteArray request, reply;
  qint64 requestMs = 0, replyMs = 0;
};

class Labsim {
public:
  // args: scenario and faults, e.g. {"--scenario", "syringe", "--split-bytes"}.
  // The seed, -v and the runtime folder inside `folder` are added here.
  Labsim(const QString &folder, quint64 seed, const QStringList &args);
  ~Labsim();
  Labsim(const Labsim &) = delete;
  Labsim &operator=(const Labsim &) = delete;

  // Starts it and reads its COM<n>= lines; false with error() set when it
  // does not start or prints fewer than `ports` lines in time.
  bool start(int ports, int timeoutMs = 10000);
  QString error() const { return error_; }
  const QMap<int, QString> &links() const { return links_; }
  // A console command (labsim started with --console), as a trainer types
  // it; false when it could not be written.
  bool say(const QString &command);
  // COM<n>=<link> into this process's environment; the destructor removes
  // them again.
  void exportPorts();

  // Reads what the log has gained since the last call. A line that is not
  // the test's own fails the test with what labsim saw, once a port: bytes
  // no program for the instrument sends ("foreign bytes on COMn: ...",
  // another program writing on a reused terminal), or line settings other
  // than the instrument's ("line settings on COMn: ...").
  void update();
  // Those lines so far, one a port and kind.
  const QStringList &lineTrouble() const { return trouble_; }
  const std::vector<LogEntry> &entries() const { return entries_; }
  // labsim's clock at its latest log line.
  qint64 latestMs() const { return latestMs_; }
  bool hasNote(const QString &part) const;
  // When the first note containing `part` was logged, else -1.
  qint64 noteMs(const QString &part) const;

  // Everything sent to the program on a port, and what the program sent.
  QByteArray toProgram(int port) const;
  QByteArray fromProgram(int port) const;
  // The lines sent on a port, split after each `lineEnd`. With
  // `answered`, each request the program sent (ended by CR) for which it
  // holds is matched with the next line, in order. A pulled cable forgets
  // the requests still waiting and the line it cut short.
  using RequestFilter = std::function<bool(const QByteArray &request)>;
  std::vector<DeviceLine> lines(int port, const QByteArray &lineEnd,
                                const RequestFilter &answered = {}) const;
  // 9-byte frames each way, paired in order.
  std::vector<FramePair> frames(int port) const;

  // SIGTERM and a bounded wait; SIGKILL when it does not end in time.
  // Returns its exit code (128 + signal when killed), -1 when not started.
  int stop(int timeoutMs = 5000);
  // The end of the log, for failure messages.
  QString logTail(int lines = 30) const;

private:
  // Its home, settings and working folder.
  testsupport::ProgramFolders own_;
  QString folder_, logPath_;
  QStringList args_;
  pid_t pid_ = -1;
  int out_ = -1;
  int console_ = -1; // labsim's stdin with --console
  QString error_;
  QMap<int, QString> links_;
  QStringList exported_;
  qint64 readOffset_ = 0;
  QByteArray partial_;
  std::vector<LogEntry> entries_;
  QStringList trouble_;
  qint64 latestMs_ = 0;
  int exitCode_ = -1;
  bool ended_ = false;
};

// Runs the event loop for at most `ms`, ending early once `done` holds;
// `each` runs after every turn. Returns whether `done` held. Never spins:
// each turn waits for an event, at most a few milliseconds.
bool pumpEvents(int ms, const std::function<bool()> &done = {},
                const std::function<void()> &each = {});

// The value of a 9-byte TMCL frame (bytes 5 to 8, most significant first).
qint32 frameValue(const QByteArray &frame);

} // namespace e2e
