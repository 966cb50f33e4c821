#pragma once
// A clock whose sleeps return at once: sleeping advances the virtual time and
// runs, in time order, whatever was scheduled to happen by then (an
// application answering a key chord, say). Single-threaded use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "kivo/platform/clock.hpp"

namespace kivo::platform::testing {

class VirtualClock final : public Clock {
 public:
  std::chrono::milliseconds now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override;

  // Runs the action when the virtual time reaches `when` (at once on the next
  // sleep when that time has passed). Actions due at one time run in the order
  // they were scheduled.
  void schedule_at(std::chrono::milliseconds when, std::function<void()> action);
  void schedule_in(std::chrono::milliseconds delay, std::function<void()> action) {
    schedule_at(now_ + delay, std::move(action));
  }
  // Advances the time as a sleep would.
  void advance(std::chrono::milliseconds duration) { sleep_for(duration); }
  // Sum of all sleeps so far.
  std::chrono::milliseconds total_slept() const { return slept_; }
  std::size_t pending_actions() const { return pending_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  std::chrono::milliseconds slept_{0};
  std::uint64_t next_sequence_ = 0;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> pending_;
};

}  // namespace kivo::platform::testing
