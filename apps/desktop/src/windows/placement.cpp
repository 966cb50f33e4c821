// Where the quick panel opens: the click's formula, then kept inside the work area.

#include "kivo/desktop/windows/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo::desktop {

std::int32_t to_whole_pixel(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // std::round rounds halves away from zero.
  return static_cast<std::int32_t>(std::clamp(std::round(value), lo, hi));
}

std::optional<ScreenPoint> quick_panel_position(double scale, std::optional<ScreenPoint> click,
                                                std::optional<ScreenRect> work_area) {
  const double w = kQuickWidth * scale;
  const double h = kQuickHeight * scale;
  const double margin = kQuickEdgeMargin;
  double x = 0, y = 0;
  if (click) {
    x = click->x + kQuickClickReach * scale - w;
    y = click->y + kQuickClickDrop;
  } else if (work_area) {
    x = static_cast<double>(work_area->x) + work_area->width - w - margin;
    y = static_cast<double>(work_area->y) + kQuickTopOffset;
  } else {
    return std::nullopt;
  }
  if (work_area) {
    const double left = work_area->x, top = work_area->y;
    const double right = left + work_area->width, bottom = top + work_area->height;
    // Right and bottom first, so a window larger than the area keeps its top-left corner inside.
    x = std::min(x, right - w - margin);
    y = std::min(y, bottom - h - margin);
    x = std::max(x, left + margin);
    y = std::max(y, top + margin);
  } else {
    x = std::max(x, margin);
  }
  return ScreenPoint{to_whole_pixel(x), to_whole_pixel(y)};
}

}  // namespace kivo::desktop
