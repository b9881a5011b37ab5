#include "serial/modemlines.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <linux/serial.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>

namespace serial {

namespace {

std::optional<ModemLines> systemRead(int fd) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0)
    return std::nullopt;
  return ModemLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0,
                    (bits & TIOCM_CAR) != 0, (bits & TIOCM_RNG) != 0};
}

std::optional<ModemLineCounts> systemCounts(int fd) {
  serial_icounter_struct c{};
  if (::ioctl(fd, TIOCGICOUNT, &c) != 0)
    return std::nullopt;
  return ModemLineCounts{c.cts, c.dsr, c.dcd, c.rng};
}

int systemWait(int fd) {
  const int r =
      ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG);
  return r == 0 ? 0 : -errno;
}

// The signal that wakes a waiter from its blocking call. Its handler does
// nothing and is installed without SA_RESTART, so the call returns EINTR.
int wakeSignal() { return SIGRTMIN + 4; }

extern "C" void onWake(int) {}

void installWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = onWake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(wakeSignal(), &action, nullptr);
  });
}

} // namespace

const ModemLineDriver &systemModemLineDriver() {
  static const ModemLineDriver driver{systemRead, systemCounts, systemWait};
  return driver;
}

ModemLineWaiter::ModemLineWaiter(const ModemLineDriver &driver, int fd,
                                 std::function<void(Result)> report)
    : driver_(driver), fd_(fd), report_(std::move(report)) {
  installWakeHandler();
  thread_ = std::thread([this] { run(); });
}

ModemLineWaiter::~ModemLineWaiter() {
  stop_ = true;
  // A signal that comes just before the thread blocks is lost, so it is
  // sent again until the thread has seen the stop.
  while (!done_) {
    ::pthread_kill(thread_.native_handle(), wakeSignal());
    for (int i = 0; i < 20 && !done_; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  thread_.join();
}

void ModemLineWaiter::run() {
  // Only the wake signal reaches this thread; the program's own signals
  // stay with its other threads.
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, wakeSignal());
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  std::optional<ModemLineCounts> seen;
  const auto same = [](const ModemLineCounts &a, const ModemLineCounts &b) {
    return a.cts == b.cts && a.dsr == b.dsr && a.cd == b.cd && a.ring == b.ring;
  };
  while (!stop_) {
    const int r = driver_.wait(fd_);
    if (stop_)
      break;
    if (r == 0) {
      seen = driver_.counts(fd_);
      report_(Result::Changed);
      // Changes while reporting are reported before the next wait.
      while (!stop_) {
        const auto now = driver_.counts(fd_);
        if (!now || !seen || same(*now, *seen))
          break;
        seen = now;
        report_(Result::Changed);
      }
    } else if (r == -EINTR) {
      continue;
    } else if (r == -EIO || r == -ENODEV || r == -EBADF) {
      report_(Result::Gone);
      break;
    } else {
      report_(Result::Unsupported);
      break;
    }
  }
  done_ = true;
}

} // namespace serial
