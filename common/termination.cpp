#include "common/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace lab {

namespace {
int signalPipe[2] = {-1, -1};
sem_t watchdogWake;
std::atomic<int> firstSignal{0};
// Until when (monotonic clock, ns) the program's end asked not to be cut.
std::atomic<long long> graceUntilNs{0};

long long monotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

timespec asTimespec(long long ns) {
  return {static_cast<time_t>(ns / 1000000000LL),
          static_cast<long>(ns % 1000000000LL)};
}

extern "C" void onSignal(int signo) {
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  // Nothing but a write and a semaphore post is safe here; the event loop
  // does the rest, and the watchdog makes sure that the end comes.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  int none = 0;
  if (firstSignal.compare_exchange_strong(none, signo))
    ::sem_post(&watchdogWake);
  errno = saved;
}

// A program blocked in a call (a file that never answers, a long timed
// wait) never reaches its event loop. Whatever it is doing, it ends this
// long after the signal, unless its end asked for more time (and made it
// known by calling extendTerminationGrace again as it went on); the
// regular end closes everything well before.
constexpr long GraceMs = 800;

void watchdog() {
  while (::sem_wait(&watchdogWake) != 0 && errno == EINTR) {
  }
  const long long signalled = monotonicNs();
  const long long last = signalled + MaxGraceMs * 1000000LL;
  long long deadline = signalled + GraceMs * 1000000LL;
  for (;;) {
    const timespec at = asTimespec(deadline);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) ==
           EINTR) {
    }
    // The end asked for more time while this one ran: it gets it, up to
    // the last moment.
    const long long asked = std::min(graceUntilNs.load(), last);
    if (asked <= deadline)
      break;
    deadline = asked;
  }
  const int signo = firstSignal.load();
  // Ended by the signal itself, as the caller expects of a signal that
  // was not handled in time.
  ::signal(signo, SIG_DFL);
  ::kill(::getpid(), signo);
  ::_exit(128 + signo);
}
} // namespace

void extendTerminationGrace(int ms) {
  if (firstSignal.load() == 0)
    return;
  const long long until = monotonicNs() + ms * 1000000LL;
  long long now = graceUntilNs.load();
  while (now < until && !graceUntilNs.compare_exchange_weak(now, until)) {
  }
}

void onTerminationSignal(std::function<void()> handler) {
  if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  ::sem_init(&watchdogWake, 0, 0);
  // The signals go to the program's own thread; the watchdog only waits.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread(watchdog).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read,
                                       QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [handler = std::move(handler)] {
                     char buf[16];
                     while (::read(signalPipe[0], buf, sizeof buf) > 0) {
                     }
                     handler();
                   });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call that the signal interrupts returns
  // rather than waiting on.
  action.sa_flags = 0;
  for (int signo : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signo, &action, nullptr);
  // A file at the size limit is a failed write (EFBIG) that the program
  // handles like a full disk, not the end of the program mid-record.
  ::signal(SIGXFSZ, SIG_IGN);
}

} // namespace lab
