#pragma once
// The modem input lines (CTS, DSR, CD, ring) of an open serial device, and
// a helper thread that waits for them to change in the driver, so a port
// that is watched for line events costs no wake-up while the lines stay.

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace serial {

struct ModemLines {
  bool cts = false, dsr = false, cd = false, ring = false;
};

// Changes the driver has counted on each line since the device opened.
// The ring count moves with each ring pulse even when the line reads the
// same before and after it.
struct ModemLineCounts {
  int cts = 0, dsr = 0, cd = 0, ring = 0;
};

// How the lines of a device are read and waited on: the system's ioctls
// (TIOCMGET, TIOCGICOUNT, TIOCMIWAIT), or a stand-in for tests.
struct ModemLineDriver {
  // The present states; nullopt when the device has no modem lines (a
  // pseudo-terminal, some adapters).
  std::optional<ModemLines> (*read)(int fd);
  // nullopt when the driver counts no changes.
  std::optional<ModemLineCounts> (*counts)(int fd);
  // Blocks until an input line changes and returns 0; otherwise -errno:
  // -EINTR when a signal woke it, -EINVAL / -ENOTTY when the driver cannot
  // wait, -EIO when the device went away.
  int (*wait)(int fd);
};

const ModemLineDriver &systemModemLineDriver();

// Waits on one device's lines in a thread of its own. report() runs on that
// thread: Changed after every change, then again on the next one;
// Unsupported or Gone once, after which the thread has ended. The waiter
// stops (and the thread is joined) before the destructor returns, so the
// device may be closed right after.
class ModemLineWaiter {
public:
  enum class Result { Changed, Unsupported, Gone };
  ModemLineWaiter(const ModemLineDriver &driver, int fd,
                  std::function<void(Result)> report);
  ~ModemLineWaiter();
  ModemLineWaiter(const ModemLineWaiter &) = delete;
  ModemLineWaiter &operator=(const ModemLineWaiter &) = delete;

private:
  void run();

  const ModemLineDriver &driver_;
  const int fd_;
  std::function<void(Result)> report_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

} // namespace serial
