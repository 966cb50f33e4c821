// Opening, toggling and placing the windows; the panel-owner watcher and the guide's delay.

#include "kivo/desktop/windows/openers.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/panel.hpp"
#include "kivo/desktop/windows/ownership.hpp"
#include "kivo/desktop/windows/placement.hpp"
#include "kivo/json/writer.hpp"
#include "kivo/platform/accessibility.hpp"

namespace kivo::desktop {
namespace {

// Opens, focuses, hides and places the application's windows through ShellServices, finding each
// by its label. History, settings and onboarding are built on demand, as is the quick panel, while
// compare and compose are shown only if they already exist. The compose openers record the target
// application in the shared AppState before showing the window, and the panel watcher reads the
// owner from that same state. The two thread functions add the timing and keep standard exceptions
// from leaving the thread.
kivo::Result<void, std::string> open_or_focus(const AppHandle& app, std::string_view label) {
  ShellServices& shell = app.shell();
  if (shell.has_window(label)) {
    shell.show_and_focus_window(label);
    return {};
  }
  return shell.build_window(label);
}

// An unknown visibility counts as hidden: the toggles then show the window, and the panel check
// leaves it alone.
bool visible(ShellServices& shell, std::string_view label) {
  return shell.is_window_visible(label).value_or(false);
}

std::optional<std::string> focused_pid(const AppHandle& app) {
  return platform::focused_app_pid(app.desktop().accessibility);
}

}  // namespace

kivo::Result<void, std::string> open_history_window(const AppHandle& app) {
  return open_or_focus(app, "history");
}

kivo::Result<void, std::string> open_settings_window(const AppHandle& app) {
  return open_or_focus(app, "settings");
}

kivo::Result<void, std::string> open_onboarding_window(const AppHandle& app) {
  return open_or_focus(app, "onboarding");
}

// Works as a toggle: a visible panel is hidden, a hidden one is shown again, and a missing one is
// built first.
void open_quick_panel(const AppHandle& app, std::optional<ScreenPoint> click) {
  ShellServices& shell = app.shell();
  constexpr std::string_view label = "quick";
  if (shell.has_window(label)) {
    if (visible(shell, label)) {
      shell.hide_window(label);
      return;
    }
  } else if (auto built = shell.build_window(label); !built) {
    std::fprintf(stderr, "kivo: 快捷面板窗口创建失败：%s\n", built.error().c_str());
    return;
  }
  shell.show_and_focus_window(label);
  const double scale = shell.window_scale_factor(label).value_or(kFallbackScale);
  // The monitor under the click, or under the pointer when opened from the menu.
  std::optional<ScreenPoint> at = click ? click : shell.pointer_position();
  std::optional<ScreenRect> area = at ? shell.work_area_at(*at) : std::nullopt;
  // The position can come back empty, in which case the panel stays where it was shown.
  if (auto position = quick_panel_position(scale, click, area)) shell.move_window(label, *position);
}

void show_compare_window(const AppHandle& app) {
  ShellServices& shell = app.shell();
  constexpr std::string_view label = "compare";
  if (!shell.has_window(label)) return;
  // Must be read before the window is shown, or it would no longer tell a window already open from
  // one just brought back.
  const bool was_open = visible(shell, label);
  shell.show_and_focus_window(label);
  // Wherever the window manager or the user left it last time, the wide window opens whole on
  // the monitor the user is working on; one still open stays where the user has it. (Moved once
  // shown: a window shown again goes back to its old place, whatever was asked while hidden.)
  if (was_open) return;
  const std::optional<ScreenPoint> pointer = shell.pointer_position();
  const std::optional<ScreenRect> area = pointer ? shell.work_area_at(*pointer) : std::nullopt;
  const std::optional<ScreenSize> size = shell.window_size(label);
  // Without a pointer position, a work area or a window size, the window is left where it
  // appeared.
  if (area && size) shell.move_window(label, centred_in(*area, *size));
}

void toggle_compose_window(const AppHandle& app) {
  ShellServices& shell = app.shell();
  constexpr std::string_view label = "compose";
  if (!shell.has_window(label)) return;
  if (visible(shell, label)) {
    shell.hide_window(label);
    return;
  }
  // The focused application is read before the compose window is shown, because showing it moves
  // the focus here. Without a registered AppState the window still opens, but no target is
  // recorded.
  if (auto state = app.managed().find<AppState>()) {
    // Computed in its own statement, so the accessibility query does not run while the target's
    // lock is held.
    auto target = exclude_own_pid(focused_pid(app), ::getpid());
    *state->compose_target.lock() = std::move(target);
  }
  shell.centre_window(label);
  shell.show_and_focus_window(label);
}

void open_compose_with(const AppHandle& app, std::string_view calling_window, std::string_view text,
                       const std::optional<std::string>& translation) {
  AppState& state = app.state();
  // Takes a copy, so the owner's lock is released before the focus query and before the target's
  // lock is taken.
  const std::optional<std::string> owner = *state.panel_owner.lock();
  auto target = compose_target_for(calling_window, owner, focused_pid(app), ::getpid());
  *state.compose_target.lock() = std::move(target);

  ShellServices& shell = app.shell();
  constexpr std::string_view label = "compose";
  if (shell.has_window(label)) {
    shell.centre_window(label);
    shell.show_and_focus_window(label);
  }
  // The translation key is written even when there is none: text "hi" alone gives
  // {"text":"hi","translation":null}.
  json::Writer prefill;
  prefill.begin_object().key("text").string(text).key("translation");
  if (translation) {
    prefill.string(*translation);
  } else {
    prefill.null();
  }
  prefill.end_object();
  app.events().emit_to_json(label, "compose://prefill", prefill.take());
}

void check_panel_owner(const AppHandle& app) {
  ShellServices& shell = app.shell();
  constexpr std::string_view label = "panel";
  // Checked first, so a tick with no visible panel costs no lock and no accessibility query.
  if (!shell.has_window(label) || !visible(shell, label)) return;
  AppState& state = app.state();
  const bool pinned = state.panel_pinned->load();
  const std::optional<std::string> owner = *state.panel_owner.lock();
  const std::optional<std::string> focused = focused_pid(app);
  if (panel_should_hide(pinned, owner, focused, own_pid_text()))
    shell.hide_window(label);
}

// The thread holds its own copy of app but only a reference to stop, so the flag must outlive the
// thread.
void panel_owner_watch_thread(AppHandle app, const std::atomic<bool>& stop,
                              std::chrono::milliseconds interval) {
  try {
    while (true) {
      // Sleeping comes before the test, so a stop request is noticed only when the current
      // interval ends: with 500 ms, up to 500 ms later. A join waits that long too.
      std::this_thread::sleep_for(interval);
      if (stop.load()) return;
      check_panel_owner(app);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo: %s\n", e.what());
  }
}

void onboarding_thread(AppHandle app, std::chrono::milliseconds delay) {
  // An exception leaving a thread's entry function would end the whole process, so it is logged
  // here.
  try {
    std::this_thread::sleep_for(delay);
    (void)open_onboarding_window(app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo: %s\n", e.what());
  }
}

}  // namespace kivo::desktop
