#pragma once
// Blocking waits of the bubble dosing. The dosing times the plunger by
// holding the window's thread; tests hand in a sleeper that only records.

#include <cstdint>

namespace dosalix {

class Sleeper {
public:
  virtual ~Sleeper() = default;
  virtual void sleepMs(std::int32_t ms) = 0;
};

// Really blocks the calling thread.
class ThreadSleeper final : public Sleeper {
public:
  void sleepMs(std::int32_t ms) override;
  static ThreadSleeper &instance();
};

// Blocks the thread for ms milliseconds; no event of the window is handled
// meanwhile. A wait of 0 or less returns at once.
void Warte(Sleeper &sleeper, std::int32_t ms);

} // namespace dosalix
