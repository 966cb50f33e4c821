// Where windows open: the quick panel by the click's formula, kept inside the work area; the
// others centred in a work area.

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

ScreenPoint centred_in(ScreenRect work_area, ScreenSize size) {
  // In 64 bits: an area at the far end of the coordinate range does not overflow.
  auto axis = [](std::int64_t start, std::int64_t length, std::int64_t extent) {
    return to_whole_pixel(static_cast<double>(start + std::max<std::int64_t>(0, (length - extent) / 2)));
  };
  return ScreenPoint{axis(work_area.x, work_area.width, size.width), axis(work_area.y, work_area.height, size.height)};
}

}  // namespace kivo::desktop
