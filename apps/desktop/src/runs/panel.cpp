// The floating panel beside the pointer, its owner, and errors reported into it.

#include "kivo/desktop/runs/panel.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/events.hpp"
#include "kivo/platform/accessibility.hpp"

namespace kivo::desktop {
namespace {

// Moves the panel beside the pointer and shows it without focus; failures are ignored.
void place_and_show(ShellServices& shell) {
  // Moving comes before showing, so the panel does not appear at its old place first. Without a
  // pointer position it is still shown, just not moved.
  if (auto pointer = shell.pointer_position()) {
    ScreenPoint at = panel_position(*pointer, shell.work_area_at(*pointer), shell.window_size(kPanelLabel));
    shell.move_window(kPanelLabel, at);
  }
  shell.show_window_without_focus(kPanelLabel);
}

}  // namespace

// Without a work area or a size the plain offset is used unclamped. Otherwise, with an offset of
// 10, a pointer at x 1900, a work area from 0 to 1920 and a panel 400 wide, 1910 is pulled back to
// 1520.
ScreenPoint panel_position(ScreenPoint pointer, std::optional<ScreenRect> work_area,
                           std::optional<ScreenSize> size) {
  ScreenPoint at{pointer.x + kPanelPointerOffset.x, pointer.y + kPanelPointerOffset.y};
  if (!work_area || !size) return at;
  // The left edge is applied last, so it wins when the panel is wider than the area: a width of
  // 2000 in 1920 gives -80, then 0.
  at.x = std::max(std::min(at.x, work_area->x + work_area->width - size->width), work_area->x);
  at.y = std::max(std::min(at.y, work_area->y + work_area->height - size->height), work_area->y);
  // Only ever left or up of the plain offset.
  at.x = std::min(at.x, pointer.x + kPanelPointerOffset.x);
  // Matters when the pointer is outside the work area. If the area starts at y 25, the pointer is
  // at y 3 and the offset is 10, the clamp gives 25 and this restores 13.
  at.y = std::min(at.y, pointer.y + kPanelPointerOffset.y);
  return at;
}

// The steady clock keeps the figure independent of wall-clock changes; fractions of a millisecond
// are dropped.
long long elapsed_ms(TriggerInstant since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

void show_panel(const AppHandle& app, std::optional<TriggerInstant> triggered_at) {
  ShellServices& shell = app.shell();
  if (!shell.has_window(kPanelLabel)) return;
  place_and_show(shell);
  // Asked after showing, which works because the panel takes no focus. The query finishes before
  // the owner's lock is taken, so the lock is not held during it.
  std::optional<std::string> owner = platform::focused_app_pid(app.desktop().accessibility);
  *app.state().panel_owner.lock() = std::move(owner);
  if (triggered_at)
    std::fprintf(stderr, "kivo: 唤起耗时 %lldms（按键→浮窗出现，不含取词以外的模型响应）\n",
                 elapsed_ms(*triggered_at));
}

// Ownership passes to this process even when there is no panel window or the panel is already up.
void show_panel_for_self(const AppHandle& app) {
  *app.state().panel_owner.lock() = own_pid_text();
  ShellServices& shell = app.shell();
  if (!shell.has_window(kPanelLabel)) return;
  // Only a definite yes leaves the panel where it stands; an unknown visibility goes on to place
  // and show it.
  if (shell.is_window_visible(kPanelLabel) == std::optional<bool>(true)) return;
  place_and_show(shell);
}

std::string own_pid_text() { return std::to_string(::getpid()); }

void report_panel_error(const AppHandle& app, std::string_view message,
                        std::optional<std::string_view> permission) {
  AppState& state = app.state();
  // Only the id is used; the report cancels whatever the panel was running.
  std::uint64_t id = state.requests.register_request(kPanelLabel).request_id;
  TranslateErrorBody body;
  body.message = std::string(message);
  body.needs_permission = permission.has_value();
  if (permission) body.permission = std::string(*permission);
  emit_translate_error(app, EventRoute{kPanelLabel, id, false}, std::move(body));
  // No trigger time is passed, so no timing is printed for an error.
  show_panel(app);
}

void report_platform_error(const AppHandle& app, const platform::PlatformError& error) {
  // Stays empty for every other kind of error, which makes report_panel_error leave
  // needs_permission false.
  std::optional<std::string_view> permission;
  if (error.kind == platform::PlatformError::Kind::PermissionRequired)
    permission = kAccessibilityPermissionName;
  report_panel_error(app, platform::platform_error_display(error), permission);
}

}  // namespace kivo::desktop
