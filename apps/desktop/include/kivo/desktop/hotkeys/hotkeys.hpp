#pragma once
// The seven hotkeys of the settings as live bindings: shortcut texts registered with the
// global-shortcut facility, double taps of one modifier handed to the double-tap listener, the
// list of rows that failed to bind, and the one gate of every hotkey and double-tap action
// (paused, or a hotkey recording running).
//
// The facility and the double-tap state are managed objects of the handle (`GlobalShortcuts`,
// `DoubleTapState`), registered by main (or a test) before set-up. Registration runs on the
// main thread; reregister_hotkeys may be called from any thread and only posts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/hotkeys/shortcut.hpp"
#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/platform/modifier_tap.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

using HotkeyAction = void (*)(const AppHandle& app);

enum class KeyState { Pressed, Released };

// The global-shortcut facility: shortcuts of the whole desktop, each with its handler, which
// the facility calls on the main thread for every press and release. Main thread only, its end
// included (quit lets go of it there).
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with the reason, e.g. when another client holds the combination.
  virtual kivo::Result<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                            std::function<void(KeyState)> handler) = 0;
  virtual kivo::Result<void, std::string> unregister_all() = 0;
};

struct HotkeySpec {
  std::string_view key;  // settings key name
  std::string text;      // its value in the settings
  Shortcut fallback;     // bound when the text is a shortcut text that does not parse
  HotkeyAction action;
};

// The table in registration order: selection, silent replace, compose, compare, OCR, silent
// OCR, speak.
std::vector<HotkeySpec> hotkey_table(const Settings& settings);

struct DoubleTapBinding {
  std::string key;  // settings key name
  HotkeyAction action;
  std::uint8_t side;      // 0 left, 1 right, 2 either
  std::uint8_t modifier;  // 0 Control, 1 Option, 2 Shift, 3 Command
};

// The double tap a hotkey text names, or none when it is a shortcut text.
struct DoubleTapKey {
  std::uint8_t side;
  std::uint8_t modifier;
  bool operator==(const DoubleTapKey&) const = default;
};
std::optional<DoubleTapKey> double_tap_of(std::string_view text);

// Makes the modifier tap of the listener thread.
using ModifierTapFactory = std::function<std::unique_ptr<platform::ModifierEventTap>()>;

// The listener thread "kivo-modifier-tap" once started, kept so that quit can stop and join it:
// its sink holds the application handle, which holds this state.
struct ModifierListenerThread {
  bool started = false;  // a listener reported a successful start; never cleared
  bool ended = false;    // stopped for quit: no listener starts again
  std::shared_ptr<platform::ModifierEventTap> tap;
  std::thread thread;
};

// The double-tap bindings and the listener: one per program (a managed object).
struct DoubleTapState {
  explicit DoubleTapState(ModifierTapFactory factory) : make_tap(std::move(factory)) {}
  // Stops and joins a listener still running (detaches it when the listener itself lets go).
  ~DoubleTapState();
  DoubleTapState(const DoubleTapState&) = delete;
  DoubleTapState& operator=(const DoubleTapState&) = delete;

  ModifierTapFactory make_tap;
  PoisonableMutex<std::vector<DoubleTapBinding>> bindings{"连按绑定锁不应中毒"};
  PoisonableMutex<ModifierListenerThread> listener{"连按监听锁不应中毒"};
};

// Binds the seven hotkeys of `settings`; failures go to standard error and the failure list.
void register_hotkeys(const AppHandle& app, const Settings& settings);

// The handler of one registered row: runs the action on a press unless hotkeys are suspended.
// A key held down repeats its press; a press counts again only after a release.
std::function<void(KeyState)> hotkey_handler(const AppHandle& app, HotkeyAction action);

// True while hotkey actions must not run: paused, or a recording deadline later than `now`.
bool hotkeys_suspended(const AppHandle& app,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Posts reregister_hotkeys_on_main with copies of the handle and the settings.
void reregister_hotkeys(const AppHandle& app, const Settings& settings);
// Main thread: unregisters every shortcut, binds again, tells the pages.
void reregister_hotkeys_on_main(const AppHandle& app, const Settings& settings);
// Main thread: unregisters every shortcut so the settings page can record a bound combination.
void begin_hotkey_recording_on_main(const AppHandle& app);
// Quit, main thread: stops the double-tap listener, unregisters every shortcut and lets go of
// the global-shortcut facility here (it leaves the managed objects), so that neither holds the
// handle any more (they would keep the application state alive) and the facility ends on the
// main thread; nothing binds again afterwards.
void unbind_hotkeys_for_quit(const AppHandle& app);
// "hotkeys://registered" with a null payload to every window.
void emit_hotkeys_registered(const AppHandle& app);

}  // namespace kivo::desktop
