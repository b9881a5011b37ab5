#include "common/disksync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lab {

// Shared with the thread, which may outlive the object by the one sync it
// is in when the object goes.
struct DiskSync::State {
  std::mutex m;
  std::condition_variable cv;
  DiskSync *owner = nullptr; // null once the object is gone
  SyncFunction sync = &DiskSync::syncData;
  std::thread thread;
  int fd = -1;        // the attached file's duplicate
  int runningFd = -1; // the one the running sync works on
  bool due = false;   // a sync was asked for since the last one started
  bool running = false;
  bool stop = false;
  bool toldFailing = false; // the last outcome told was a failure
  bool unreported = false;
  int lastError = 0;
  // The writer's count: what a write under way reaches, what is in the
  // file and asked to be synced, and up to where each part is known
  // either safe or lost to a failed sync (notSafe of it).
  qint64 writingUpTo = 0;
  qint64 requested = 0;
  qint64 accounted = 0;
  qint64 notSafe = 0;
  int lastFailure = 0;

  void run() {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [this] { return stop || (due && fd >= 0); });
      if (stop)
        break;
      due = false;
      running = true;
      runningFd = fd;
      const qint64 covers = requested;
      const int f = fd;
      const SyncFunction fn = sync;
      lock.unlock();
      const int error = fn(f);
      lock.lock();
      running = false;
      runningFd = -1;
      if (fd != f) {
        ::close(f); // detached while it ran: the outcome is no one's
      } else {
        account(covers, error);
        if (error != 0 || toldFailing) {
          toldFailing = error != 0;
          lastError = error;
          unreported = true;
          if (owner)
            emit owner->outcomeReady();
        }
      }
      cv.notify_all();
    }
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }

  // With the lock held: a sync that began when the file held `covers`
  // ended with `error`. A failure takes everything not yet safe with it,
  // up to what was written or being written as it ended.
  void account(qint64 covers, int error) {
    if (error == 0) {
      accounted = std::max(accounted, covers);
      return;
    }
    lastFailure = error;
    const qint64 end = std::max(writingUpTo, requested);
    if (end > accounted) {
      notSafe += end - accounted;
      accounted = end;
    }
  }

  // With the lock held.
  void detachLocked() {
    if (fd >= 0 && !(running && runningFd == fd))
      ::close(fd); // else the running sync closes it when it ends
    fd = -1;
    due = false;
    unreported = false;
    toldFailing = false;
    lastError = 0;
    writingUpTo = requested = accounted = notSafe = 0;
    lastFailure = 0;
  }
};

int DiskSync::syncData(int fd) {
  if (::fdatasync(fd) == 0 || errno == EINVAL)
    return 0;
  return errno;
}

DiskSync::DiskSync(QObject *parent)
    : QObject(parent), state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->thread = std::thread([s = state_] { s->run(); });
}

DiskSync::~DiskSync() {
  std::unique_lock lock(state_->m);
  state_->owner = nullptr;
  state_->stop = true;
  const bool running = state_->running;
  state_->cv.notify_all();
  lock.unlock();
  // A sync that hangs on a dead disk must not hold up the program's end.
  if (running)
    state_->thread.detach();
  else
    state_->thread.join();
}

void DiskSync::setSyncFunction(SyncFunction f) {
  const std::lock_guard lock(state_->m);
  state_->sync = f ? std::move(f) : SyncFunction(&DiskSync::syncData);
}

bool DiskSync::attach(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const std::lock_guard lock(state_->m);
  state_->detachLocked();
  if (copy < 0)
    return false;
  state_->fd = copy;
  return true;
}

void DiskSync::writing(qint64 upTo) {
  const std::lock_guard lock(state_->m);
  state_->writingUpTo = upTo;
}

void DiskSync::request(qint64 upTo) {
  const std::lock_guard lock(state_->m);
  if (state_->fd < 0)
    return;
  state_->requested = std::max(state_->requested, upTo);
  state_->writingUpTo = std::max(state_->writingUpTo, upTo);
  state_->due = true;
  state_->cv.notify_all();
}

DiskSync::Outcome DiskSync::takeOutcome() {
  const std::lock_guard lock(state_->m);
  const Outcome o{state_->unreported, state_->lastError, state_->notSafe};
  state_->unreported = false;
  return o;
}

bool DiskSync::waitIdle(int timeoutMs) {
  std::unique_lock lock(state_->m);
  State &s = *state_;
  return s.fd < 0 || s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&s] { return !s.due && !s.running; });
}

DiskSync::Finish DiskSync::finish(int timeoutMs) {
  std::unique_lock lock(state_->m);
  State &s = *state_;
  const bool done =
      s.fd < 0 || s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&s] { return !s.due && !s.running; });
  // Whatever no finished sync covered (the one still running, or one not
  // begun) is not known to be on the disk.
  const qint64 uncovered = std::max<qint64>(0, s.requested - s.accounted);
  // A write that failed after a failed sync counted it is not in the file.
  const qint64 notSafe = std::min(s.requested, s.notSafe + uncovered);
  const Finish f{done, s.lastFailure, notSafe};
  s.detachLocked();
  return f;
}

void DiskSync::detach() {
  const std::lock_guard lock(state_->m);
  state_->detachLocked();
}

} // namespace lab
