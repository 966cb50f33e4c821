#pragma once
// The operations that open, toggle and place the windows, and the two background threads of
// start-up: the panel-owner watcher and the welcome guide's delay.
//
// Written against the handle's window operations, which the shell carries out on the main
// thread (posting and waiting when called elsewhere): the openers may run on the main thread or
// on a thread of their own, never on one the main thread waits for. Every window operation's
// failure is ignored; a visibility that cannot be read counts as hidden.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

inline constexpr std::chrono::milliseconds kPanelWatchInterval{500};
inline constexpr std::chrono::milliseconds kOnboardingDelay{400};

// Open-or-focus: an existing window is shown and focused (not rebuilt); else it is built,
// which shows and focuses it. The error is the shell's build error text.
kivo::Result<void, std::string> open_history_window(const AppHandle& app);
kivo::Result<void, std::string> open_settings_window(const AppHandle& app);
kivo::Result<void, std::string> open_onboarding_window(const AppHandle& app);

// Toggles the quick panel: hides it when visible; else shows and focuses it below the click
// (physical pixels) or, without one, at the top right of the work area under the pointer.
void open_quick_panel(const AppHandle& app, std::optional<ScreenPoint> click);

// Shows and focuses the comparison window; a closed one is not rebuilt.
void show_compare_window(const AppHandle& app);

// Hides the compose window when visible; else records the focused application (none when it is
// this program) as the compose target, then centres, shows and focuses the window.
void toggle_compose_window(const AppHandle& app);

// Opens the compose window pre-filled from a page: records the compose target chosen for the
// calling window (compose_target_for), centres, shows and focuses the window when it exists,
// and sends it "compose://prefill" with the text and the translation (null when none).
void open_compose_with(const AppHandle& app, std::string_view calling_window, std::string_view text,
                       const std::optional<std::string>& translation);

// One look of the watcher: hides the visible, unpinned panel when the user has moved from the
// application it was shown for to another one (neither of them this program).
void check_panel_owner(const AppHandle& app);

// The watcher's thread body: sleeps, then looks, until `stop` is set (never, in the program).
// A broken invariant ends the thread with its message on standard error.
void panel_owner_watch_thread(AppHandle app, const std::atomic<bool>& stop,
                              std::chrono::milliseconds interval = kPanelWatchInterval);

// The welcome guide's thread body: waits, then opens the guide; its error is dropped.
void onboarding_thread(AppHandle app, std::chrono::milliseconds delay = kOnboardingDelay);

}  // namespace kivo::desktop
