/*
 * Simulated time for tests: a sleep moves the clock at once and runs, on the caller's thread, the
 * actions that fall due on the way.
 */
#include "kivo/platform/testing/virtual_clock.hpp"

#include <algorithm>

namespace kivo::platform::testing {

void VirtualClock::sleep_for(std::chrono::milliseconds duration) {
  const auto until = now_ + duration;
  slept_ += duration;
  while (!pending_.empty()) {
    auto first = pending_.begin();
    const std::chrono::milliseconds due = first->first.first;
    if (due > until) break;
    auto action = std::move(first->second);
    // Taken out before it runs, since the action may itself schedule others.
    pending_.erase(first);
    now_ = std::max(now_, due);
    action();
  }
  now_ = until;
}

void VirtualClock::schedule_at(std::chrono::milliseconds when, std::function<void()> action) {
  pending_.emplace(std::make_pair(when, next_sequence_++), std::move(action));
}

}  // namespace kivo::platform::testing
