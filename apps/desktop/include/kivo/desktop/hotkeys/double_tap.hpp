#pragma once
// Double taps of one modifier key: the detector that reads the modifier tap's reports (two
// quick taps of the same physical key with nothing else in between) and the listener thread
// "kivo-modifier-tap" that feeds it, started once per program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

inline constexpr std::uint64_t kTapMaxMs = 250;         // press to release, inclusive
inline constexpr std::uint64_t kDoubleTapGapMs = 350;   // first release to second press, inclusive

struct TapKey {
  std::uint8_t side;
  std::uint8_t modifier;
  bool operator==(const TapKey&) const = default;
};

// The detector's state. Times are milliseconds since the listener started.
class DoubleTapDetector {
 public:
  // Feeds one report; answers the key when it completes a double tap.
  std::optional<TapKey> feed(std::uint32_t code, std::uint64_t now_ms);

 private:
  struct Timed {
    TapKey key;
    std::uint64_t ms;
  };
  std::vector<TapKey> held_;
  std::optional<Timed> pending_press_;
  std::optional<Timed> first_tap_;
};

// The first binding (table order) of the key: same modifier, its side or either side.
std::optional<DoubleTapBinding> binding_for(const std::vector<DoubleTapBinding>& bindings, TapKey key);

// The listener's sink: feeds the detector under its lock and, on a double tap, posts the bound
// action to the main thread.
struct ModifierListener {
  ModifierListener(AppHandle handle, std::function<std::uint64_t()> clock)
      : app(std::move(handle)), now_ms(std::move(clock)) {}
  AppHandle app;
  std::function<std::uint64_t()> now_ms;  // milliseconds since the listener started
  PoisonableMutex<DoubleTapDetector> detector{"连按判定器锁不应中毒"};
};
void on_modifier_transition(ModifierListener& listener, std::uint32_t code);

// Main thread: runs the action unless hotkeys are suspended.
void double_tap_action_on_main(const AppHandle& app, HotkeyAction action);

// Starts the listener thread unless it runs; waits for the tap's start result. The listener
// lock is held across the wait, so two callers never start two listeners.
kivo::Result<void, std::string> start_modifier_listener(const AppHandle& app);

// Quit: stops the listener and joins its thread, which lets go of its handle; no listener starts
// after this.
void stop_modifier_listener(DoubleTapState& taps);

}  // namespace kivo::desktop
