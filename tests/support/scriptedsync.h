#pragma once
// A disk sync for lab::DiskSync that the test steers: each call waits
// until the test lets it end, with the errno it is to give; or, left open,
// every call ends at once with the open result. It counts the calls and
// the largest file size one of them saw. Shared with the sync's thread,
// which may still be in a call when the test ends: open() lets a held one
// go.

#include "common/disksync.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace testsupport {

class ScriptedSync {
public:
  static lab::DiskSync::SyncFunction of(std::shared_ptr<ScriptedSync> s) {
    return [s](int fd) { return s->sync(fd); };
  }
  // From now on each call waits for end().
  void hold() {
    const std::lock_guard lock(m_);
    held_ = true;
  }
  // Every call from now on, and the ones waiting, end at once with error.
  void open(int error) {
    const std::lock_guard lock(m_);
    held_ = false;
    openError_ = error;
    cv_.notify_all();
  }
  // Every call from now on ends at once, the waiting ones too, with the
  // open result.
  void release() {
    const std::lock_guard lock(m_);
    held_ = false;
    cv_.notify_all();
  }
  // The result of every call that is not given one by end().
  void failWith(int error) {
    const std::lock_guard lock(m_);
    openError_ = error;
  }
  // Lets the oldest waiting call (or the next one) end with error.
  void end(int error) {
    const std::lock_guard lock(m_);
    results_.push_back(error);
    cv_.notify_all();
  }
  int calls() {
    const std::lock_guard lock(m_);
    return calls_;
  }
  long long seenSize() {
    const std::lock_guard lock(m_);
    return seenSize_;
  }
  // Until the count of calls begun reaches n (or 5 s have gone).
  bool waitForCalls(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return calls_ >= n; });
  }

private:
  int sync(int fd) {
    std::unique_lock lock(m_);
    ++calls_;
    struct stat st {};
    if (::fstat(fd, &st) == 0)
      seenSize_ = std::max<long long>(seenSize_, st.st_size);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_ || !results_.empty(); });
    if (results_.empty())
      return openError_;
    const int error = results_.front();
    results_.pop_front();
    return error;
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int openError_ = 0;
  std::deque<int> results_;
  int calls_ = 0;
  long long seenSize_ = 0;
};

// Events of the window's thread until cond holds (or 5 s have gone): the
// sync's outcome reaches the window as a queued signal.
template <class Cond> bool processUntil(Cond cond) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return cond();
}

} // namespace testsupport
