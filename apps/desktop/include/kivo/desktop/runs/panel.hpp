#pragma once
// Showing the floating panel beside the pointer, the record of which application owns it, and
// the two reports that put an error into the panel without any run.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/platform/error.hpp"

namespace kivo::desktop {

using TriggerInstant = std::chrono::steady_clock::time_point;

// The panel opens this far right of and below the pointer.
inline constexpr ScreenPoint kPanelPointerOffset{14, 18};

// Permission names the panel offers to open.
inline constexpr std::string_view kAccessibilityPermissionName = "accessibility";
inline constexpr std::string_view kScreenRecordingPermissionName = "screenRecording";

// Where the panel's top-left corner goes: pointer + (14, 18), moved left or up only as far as
// needed to keep a panel of `size` inside `work_area` (when both are known; a panel larger
// than the area is aligned with its left or top edge).
ScreenPoint panel_position(ScreenPoint pointer, std::optional<ScreenRect> work_area,
                           std::optional<ScreenSize> size);

// Shows the panel beside the pointer without taking the focus, and records the focused
// application as its owner. Without a "panel" window nothing happens. With a trigger instant,
// writes "kivo: 唤起耗时 {}ms（按键→浮窗出现，不含取词以外的模型响应）" to standard error.
void show_panel(const AppHandle& app, std::optional<TriggerInstant> triggered_at = std::nullopt);

// Records this process as the panel's owner, then shows the panel beside the pointer unless it
// is visible already (it keeps its place then).
void show_panel_for_self(const AppHandle& app);

// This process's id in decimal.
std::string own_pid_text();

// Registers a new "panel" request (cancelling the panel's run), sends it "translate://error"
// with the message, no actions, needsPermission exactly when a permission is named, and no
// source; then shows the panel.
void report_panel_error(const AppHandle& app, std::string_view message,
                        std::optional<std::string_view> permission = std::nullopt);

// report_panel_error with the error's display text, offering "accessibility" for
// PermissionRequired.
void report_platform_error(const AppHandle& app, const platform::PlatformError& error);

// Whole milliseconds since the instant.
long long elapsed_ms(TriggerInstant since);

}  // namespace kivo::desktop
