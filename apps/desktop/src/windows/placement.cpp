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

std::optional<WindowPosition> quick_panel_position(double scale, std::optional<PixelPoint> click,
                                                   std::optional<PixelRect> work_area) {
  const double w = kQuickWidth * scale;
  const double h = kQuickHeight * scale;
  const double margin = kQuickEdgeMargin;
  double x = 0, y = 0;
  if (click) {
    x = click->x + kQuickClickReach * scale - w;
    y = click->y + kQuickClickDrop;
  } else if (work_area) {
    x = work_area->x + work_area->width - w - margin;
    y = work_area->y + kQuickTopOffset;
  } else {
    return std::nullopt;
  }
  if (work_area) {
    // Right and bottom first, so a window larger than the area keeps its top-left corner inside.
    x = std::min(x, work_area->x + work_area->width - w - margin);
    y = std::min(y, work_area->y + work_area->height - h - margin);
    x = std::max(x, work_area->x + margin);
    y = std::max(y, work_area->y + margin);
  } else {
    x = std::max(x, margin);
  }
  return WindowPosition{to_whole_pixel(x), to_whole_pixel(y)};
}

}  // namespace kivo::desktop
