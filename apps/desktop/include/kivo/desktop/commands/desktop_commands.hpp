#pragma once
// Small desktop services of the pages: pausing the hotkeys while the settings page records a
// key combination, opening links and the two help pages in the default browser, and speech.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/platform/processes.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// A recording ends on its own this long after its latest start; its watchdog looks once, a
// little later, and binds the shortcuts again when it finds the recording over.
inline constexpr std::chrono::milliseconds kHotkeyRecordingTimeout{30'000};
inline constexpr std::chrono::milliseconds kHotkeyWatchdogDelay{30'200};

// Starts the watchdog of a recording started at `started_at` (the desktop clock's reading).
using WatchdogStarter = std::function<void(const AppHandle& app, std::chrono::milliseconds started_at)>;
// The program's starter: a detached thread running hotkey_recording_watchdog.
void start_watchdog_thread(const AppHandle& app, std::chrono::milliseconds started_at);

// true: the hotkeys pause for 30 s from now (a running recording gets its full 30 s again), the
// shortcuts are unbound on the main thread, and a watchdog is started. false: a running
// recording ends and the shortcuts of the settings in force are bound again.
void set_hotkey_recording(const AppHandle& app, bool active,
                          const WatchdogStarter& start_watchdog = start_watchdog_thread);
// The watchdog's body: sleeps until 30.2 s after the start, then ends the recording and binds the
// shortcuts again, unless a later start moved the deadline (its own watchdog looks then) or the
// recording has ended already.
void hotkey_recording_watchdog(const AppHandle& app, std::chrono::milliseconds started_at);

// Whether the accessibility layer answers this process and the desktop's accessibility switch is
// on (only then do browsers, Qt and Electron applications show their text). When it does and
// double taps are bound
// but their listener is not running, the listener starts; once it runs, the double-tap keys leave
// the failure list and the pages hear "hotkeys://registered".
bool accessibility_trusted(const AppHandle& app);

inline constexpr std::string_view kNothingToSpeak = "没有可翻译的内容";
// Speaks the trimmed text with a voice for its language, replacing a running speech; blank text
// is refused and stops nothing.
kivo::Result<void, std::string> speak_text(const AppHandle& app, std::string_view text);

// The product's contact link, a setting of the build.
std::string_view contact_mailto();

inline constexpr std::string_view kOnlyHttps = "只允许打开 https 链接";
inline constexpr std::string_view kOpener = "xdg-open";

// Takes a started child and collects its exit away from the caller.
using ChildReaper = std::function<void(std::unique_ptr<platform::ChildProcess>)>;
// The program's reaper: a detached thread waits for the child.
void reap_in_background(std::unique_ptr<platform::ChildProcess> child);

// Hands `target` as the one argument to xdg-open (no shell) and gives the child to `reap`; the
// error is the system's reason the start failed.
kivo::Result<void, std::string> open_with_desktop(platform::ProcessLauncher& launcher, std::string target,
                                                  const ChildReaper& reap = reap_in_background);

// A https:// link or the contact link, opened; anything else refused with "只允许打开 https 链接"
// and nothing started.
kivo::Result<void, std::string> open_external(platform::ProcessLauncher& launcher, std::string_view url,
                                              const ChildReaper& reap = reap_in_background);

// The help pages that stand in for the system's privacy panes. The accessibility page comes in
// two forms: after the switch was turned on, and where the desktop has no switch to turn.
enum class HelpPage { Accessibility, AccessibilityUnavailable, ScreenRecording };
// Writes the page into "<config folder>/help" (private to the user) and gives its path.
kivo::Result<std::filesystem::path, std::string> write_help_page(const std::filesystem::path& config_dir,
                                                                 HelpPage page);
// The page written, then opened in the default browser.
kivo::Result<void, std::string> open_help_page(const AppHandle& app, HelpPage page,
                                               const ChildReaper& reap = reap_in_background);
// The user's click on the accessibility button: turns the desktop's accessibility switch on
// (nothing else ever does), then opens the help page that says what it changed.
kivo::Result<void, std::string> turn_on_accessibility(const AppHandle& app,
                                                      const ChildReaper& reap = reap_in_background);

}  // namespace kivo::desktop
