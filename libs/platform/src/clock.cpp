/*
 * Runs the Clock interface on real time, through one shared instance built on first use.
 */
#include "kivo/platform/clock.hpp"

#include <thread>

namespace kivo::platform {

std::chrono::milliseconds SystemClock::now() {
  // Steady time never steps back when the wall clock is set.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace kivo::platform
