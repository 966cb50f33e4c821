#pragma once
// The limits of the tests whose subject is the text or what is done with it, not how soon it
// comes. The product's limits are made for a user's speed: 200 ms for the whole search for the
// focused object, 400 ms for a copied text to land, one second for a piece of the clipboard can
// all run out on a loaded two-core machine before a correct answer comes, and a test about the
// exact text would then fail for no fault of the code. Only the tests of the limits themselves
// set them short, against an application slowed on purpose.

#include <chrono>

#include "kivo/platform/clock.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_pasteboard.hpp"

namespace kivo::platform::testing {

// The time limit of one call is taken once per process, by the first connection to the
// accessibility bus: every instance in a test process starts from these options (the limit
// tests too, changing only the search limit), so whichever connects first sets the same one.
inline X11AccessibilityOptions patient_accessibility() {
  X11AccessibilityOptions options;
  options.atspi_timeout = std::chrono::seconds(10);
  options.atspi_search_limit = std::chrono::seconds(20);
  return options;
}

inline X11PasteboardLimits patient_pasteboard() {
  X11PasteboardLimits limits;
  limits.read_step_timeout = std::chrono::seconds(30);
  limits.read_total_timeout = std::chrono::seconds(60);
  limits.serve_piece_timeout = std::chrono::seconds(30);
  return limits;
}

// A clock whose every millisecond lasts `factor` real ones: the product's own waits on the
// desktop (for a copied text to land, for a paste to be taken) stretched, their order and count
// unchanged.
class StretchedClock final : public Clock {
 public:
  explicit StretchedClock(int factor) : factor_(factor) {}
  std::chrono::milliseconds now() override { return system_clock().now() / factor_; }
  void sleep_for(std::chrono::milliseconds duration) override { system_clock().sleep_for(duration * factor_); }

 private:
  int factor_;
};

}  // namespace kivo::platform::testing
