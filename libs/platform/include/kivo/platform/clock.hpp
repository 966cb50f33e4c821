#pragma once
// Time as the desktop services see it: a monotonic reading and a blocking
// sleep. The fixed waits of the selection capture and of posted key chords go
// through this, so tests run them on a virtual clock.

#include <chrono>

namespace kivo::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Time since an arbitrary fixed origin; never goes backwards.
  virtual std::chrono::milliseconds now() = 0;
  // Blocks the calling thread for the duration.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock of the machine with real sleeps.
class SystemClock final : public Clock {
 public:
  std::chrono::milliseconds now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// One process-wide system clock.
Clock& system_clock();

}  // namespace kivo::platform
