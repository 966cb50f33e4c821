#pragma once
// Where windows open, in physical (X11) pixels: the quick panel below the status item's click,
// inside the work area of the monitor under the click or the pointer; other windows centred in
// the work area they open on.

#include <cstdint>
#include <optional>

#include "kivo/desktop/app/handle.hpp"

namespace kivo::desktop {

// The quick window's logical size and its distances from the work area's edges.
inline constexpr double kQuickWidth = 340;
inline constexpr double kQuickHeight = 420;
inline constexpr double kQuickEdgeMargin = 8;
inline constexpr double kQuickTopOffset = 30;
inline constexpr double kQuickClickReach = 40;
inline constexpr double kQuickClickDrop = 6;
// Used when the window's scale factor cannot be read.
inline constexpr double kFallbackScale = 2.0;

// Rounds to the nearest whole pixel (halves away from zero), limited to the 32-bit range.
std::int32_t to_whole_pixel(double value);

// The quick window's position for a scale factor s (window width 340 s, height 420 s).
// With a click: its right edge 40 s to the right of the click, 6 pixels below it. Without one:
// the top-right corner of the work area, 30 pixels down. With a known work area the window is
// then kept 8 pixels inside it. None: no click and no work area, so the window stays where it is.
std::optional<ScreenPoint> quick_panel_position(double scale, std::optional<ScreenPoint> click,
                                                std::optional<ScreenRect> work_area);

// The top-left corner that centres a window of this size in the work area; a window larger than
// the area keeps its top-left corner (and so its title bar) inside it.
ScreenPoint centred_in(ScreenRect work_area, ScreenSize size);

}  // namespace kivo::desktop
