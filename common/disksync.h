#pragma once
// Brings what was written to a file onto the disk on a thread of its own,
// so that a window writing a line a tick never waits on a busy disk. The
// writer writes each line itself, in order, and then asks for a sync; a
// request that comes while a sync runs only marks one more as due, so one
// sync at a time runs and a slow disk costs no backlog. A failing sync is
// told back to the owner's thread.
//
// What is safe is kept by the writer's own count (the station: lines of
// the file). A sync that goes well brings everything written before it
// began onto the disk. One that fails may have lost everything that was
// not yet known to be there, also what was being written while it ran:
// Linux may drop the pages of a failed range and let the next sync go
// well, so a later success never makes those safe again.

#include <QObject>
#include <functional>
#include <memory>

namespace lab {

class DiskSync final : public QObject {
  Q_OBJECT
public:
  // Brings fd's written data to the disk: 0, or the errno it failed with.
  using SyncFunction = std::function<int(int fd)>;
  // fdatasync(2); a file that cannot be synced (EINVAL) counts as synced.
  static int syncData(int fd);

  explicit DiskSync(QObject *parent = nullptr);
  // Does not wait for a sync that still runs: it ends on its own.
  ~DiskSync() override;
  DiskSync(const DiskSync &) = delete;
  DiskSync &operator=(const DiskSync &) = delete;

  // For tests: what a sync does; set before attach().
  void setSyncFunction(SyncFunction f);

  // Syncs fd from now on (a duplicate of it, so the writer may close its
  // own at any time); false with errno set when it cannot be duplicated.
  // A file attached before is detached first; the count starts at 0.
  bool attach(int fd);
  // Before a write: the count the file reaches once it is done. After a
  // write that failed, again with the count the file stays at.
  void writing(qint64 upTo);
  // After a write: everything up to upTo is in the file, a sync is due:
  // started now, or after the one that runs. Never waits.
  void request(qint64 upTo);

  struct Outcome {
    bool reported = false; // anything since the last look
    int error = 0;         // the last sync's errno, 0 when it went well
    qint64 notSafe = 0;    // of the count, lost to failed syncs so far
  };
  // What the syncs since the last look came to: a failure, or the first
  // success after one (successes that follow successes are not told).
  Outcome takeOutcome();

  // Waits at most timeoutMs until every requested sync has run; false
  // when one still runs or is due.
  bool waitIdle(int timeoutMs);

  struct Finish {
    bool done = true;   // no sync left running or due
    int error = 0;      // the errno of the last sync that failed, else 0
    qint64 notSafe = 0; // of the count, what no sync brought to the disk
  };
  // Waits at most timeoutMs until every requested sync has run, then
  // detaches the file; what is not done by then ends on its own, and what
  // it was to bring to the disk counts as not safe.
  Finish finish(int timeoutMs);
  // Detaches the file without waiting.
  void detach();

signals:
  // A sync ended with something to tell (see takeOutcome()). Emitted on
  // the sync's thread: connect it queued.
  void outcomeReady();

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace lab
