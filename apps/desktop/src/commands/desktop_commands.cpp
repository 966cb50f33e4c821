// The command table's desktop entries: hotkey recording and failures, the accessibility check
// that starts the double-tap listener, links and help pages, the settings-free permission
// answers of screen capture, and speech.
#include "kivo/desktop/commands/desktop_commands.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "kivo/core/language.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/hotkeys/double_tap.hpp"
#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/startup/settings_follow_up.hpp"
#include "kivo/desktop/startup/setup.hpp"
#include "kivo/json/writer.hpp"
#include "kivo/platform/speech.hpp"

// The build's contact link, made from the one address the About tab shows (see
// cmake/deps-commands.cmake).
#ifndef KIVO_CONTACT_MAILTO
#error "KIVO_CONTACT_MAILTO is set by the build"
#endif

namespace kivo::desktop {
namespace {

using std::chrono::milliseconds;
using Deadline = std::chrono::steady_clock::time_point;

Reply null_reply() { return std::string("null"); }

Reply from_result(const kivo::Result<void, std::string>& result) {
  if (!result) return kivo::unexpected(result.error());
  return null_reply();
}

// The desktop clock's reading as an instant of the steady clock (the program's clock reads the
// steady clock, so the deadline compares with steady_clock::now() as well).
Deadline instant_of(milliseconds reading) { return Deadline(reading); }

void rebind_hotkeys(const AppHandle& app) {
  Settings settings = [&] {
    auto current = app.state().settings.settings.lock();
    return clone_settings(*current);
  }();
  AppSettingsFollowUp(app).reregister_hotkeys(settings);
}

Reply run_set_hotkey_recording(const CommandCall& call) {
  KIVO_ARG(active, call.args().required<bool>("active"));
  set_hotkey_recording(call.app, *active);
  return null_reply();
}

Reply run_hotkey_failures(const CommandCall& call) {
  const std::vector<std::string> failures = *call.state().hotkey_failures.lock();
  json::Writer w(json::Layout::compact);
  w.begin_array();
  for (const std::string& key : failures) w.string(key);
  w.end_array();
  return w.take();
}

Reply run_accessibility_trusted(const CommandCall& call) {
  return std::string(accessibility_trusted(call.app) ? "true" : "false");
}

Reply run_open_external(const CommandCall& call) {
  KIVO_ARG(url, call.args().required<std::string>("url"));
  return from_result(open_external(call.app.desktop().processes, *url));
}

Reply run_open_accessibility_settings(const CommandCall& call) {
  return from_result(turn_on_accessibility(call.app));
}

Reply run_open_screen_recording_settings(const CommandCall& call) {
  return from_result(open_help_page(call.app, HelpPage::ScreenRecording));
}

// X11 lets any client read the screen: screen-region translation needs no permission.
Reply run_ocr_permission(const CommandCall&) { return std::string("true"); }

Reply run_speak_text(const CommandCall& call) {
  KIVO_ARG(text, call.args().required<std::string>("text"));
  return from_result(speak_text(call.app, *text));
}

Reply run_stop_speaking(const CommandCall& call) {
  platform::stop_speech(call.state().speech);
  return null_reply();
}

constexpr CommandEntry kEntries[] = {
    // Its end copies the settings, whose lock a save holds while it writes to the disk; the
    // shortcut changes themselves are posted to the main thread. Kept in order with the saves.
    {"set_hotkey_recording", RunOn::Ordered, run_set_hotkey_recording, "active"},
    {"hotkey_failures", RunOn::Main, run_hotkey_failures, ""},
    // Waits for the listener thread's start answer, so it stays off the main thread.
    {"accessibility_trusted", RunOn::Ordered, run_accessibility_trusted, ""},
    {"open_external", RunOn::Main, run_open_external, "url"},
    // Writes the page into the configuration folder first.
    {"open_accessibility_settings", RunOn::Ordered, run_open_accessibility_settings, ""},
    {"open_screen_recording_settings", RunOn::Ordered, run_open_screen_recording_settings, ""},
    {"ocr_permission", RunOn::Main, run_ocr_permission, ""},
    {"ocr_request_permission", RunOn::Main, run_ocr_permission, ""},
    // Speech waits for the voice listing once and must keep the order of speak and stop.
    {"speak_text", RunOn::Ordered, run_speak_text, "text"},
    {"stop_speaking", RunOn::Ordered, run_stop_speaking, ""},
};

}  // namespace

std::span<const CommandEntry> desktop_command_entries() { return kEntries; }

void start_watchdog_thread(const AppHandle& app, milliseconds started_at) {
  std::thread([app, started_at] {
    try {
      hotkey_recording_watchdog(app, started_at);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kivo: %s\n", e.what());
    }
  }).detach();
}

void set_hotkey_recording(const AppHandle& app, bool active, const WatchdogStarter& start_watchdog) {
  AppState& state = app.state();
  if (active) {
    const milliseconds now = app.desktop().clock.now();
    *state.hotkey_recording.lock() = instant_of(now + kHotkeyRecordingTimeout);
    if (auto hooks = app.managed().find<SetupHooks>(); hooks && hooks->begin_hotkey_recording) {
      app.shell().post_to_main([app, hooks] { hooks->begin_hotkey_recording(app); });
    }
    start_watchdog(app, now);
    return;
  }
  const bool was_recording = [&] {
    auto deadline = state.hotkey_recording.lock();
    const bool had = deadline->has_value();
    deadline->reset();
    return had;
  }();
  if (was_recording) rebind_hotkeys(app);
}

void hotkey_recording_watchdog(const AppHandle& app, milliseconds started_at) {
  platform::Clock& clock = app.desktop().clock;
  const milliseconds wake = started_at + kHotkeyWatchdogDelay;
  if (const milliseconds now = clock.now(); wake > now) clock.sleep_for(wake - now);
  AppState* state = app.managed().find<AppState>().get();
  if (state == nullptr) return;
  {
    auto deadline = state->hotkey_recording.lock();
    // Ended already, or moved by a later start whose own watchdog will look.
    if (!deadline->has_value() || **deadline > instant_of(clock.now())) return;
    deadline->reset();
  }
  rebind_hotkeys(app);
}

bool accessibility_trusted(const AppHandle& app) {
  platform::Accessibility& ax = app.desktop().accessibility;
  if (!ax.is_trusted() || !ax.accessibility_switch_on()) return false;
  auto taps = app.managed().find<DoubleTapState>();
  if (!taps) return true;
  std::vector<std::string> keys;
  for (const DoubleTapBinding& binding : *taps->bindings.lock()) keys.push_back(binding.key);
  if (keys.empty() || taps->listener.lock()->started) return true;
  // A listener that still cannot start leaves the failures as they are; the next check retries.
  if (!start_modifier_listener(app)) return true;
  std::erase_if(*app.state().hotkey_failures.lock(), [&](const std::string& failed) {
    return std::find(keys.begin(), keys.end(), failed) != keys.end();
  });
  emit_hotkeys_registered(app);
  return true;
}

kivo::Result<void, std::string> speak_text(const AppHandle& app, std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  if (trimmed.empty()) return kivo::unexpected(std::string(kNothingToSpeak));
  auto spoken = platform::speak_with_say(app.state().speech, app.desktop().processes, trimmed,
                                         core::detect_language(trimmed));
  if (!spoken) return kivo::unexpected(platform::platform_error_display(spoken.error()));
  return {};
}

std::string_view contact_mailto() { return KIVO_CONTACT_MAILTO; }

void reap_in_background(std::unique_ptr<platform::ChildProcess> child) {
  std::thread([child = std::move(child)] { child->wait_for_exit(); }).detach();
}

kivo::Result<void, std::string> open_with_desktop(platform::ProcessLauncher& launcher, std::string target,
                                                  const ChildReaper& reap) {
  auto child = launcher.spawn({std::string(kOpener), std::move(target)}, std::string());
  if (!child) return kivo::unexpected(std::move(child).error());
  reap(std::move(*child));
  return {};
}

kivo::Result<void, std::string> open_external(platform::ProcessLauncher& launcher, std::string_view url,
                                              const ChildReaper& reap) {
  if (!url.starts_with("https://") && url != contact_mailto()) {
    return kivo::unexpected(std::string(kOnlyHttps));
  }
  return open_with_desktop(launcher, std::string(url), reap);
}

}  // namespace kivo::desktop
