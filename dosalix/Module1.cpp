#include "dosalix/Module1.h"

#include <chrono>
#include <thread>

namespace dosalix {

void ThreadSleeper::sleepMs(std::int32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ThreadSleeper &ThreadSleeper::instance() {
  static ThreadSleeper sleeper;
  return sleeper;
}

void Warte(Sleeper &sleeper, std::int32_t ms) {
  if (ms <= 0)
    return;
  sleeper.sleepMs(ms);
}

} // namespace dosalix
