#pragma once
// The status item's two images as embedded PNG data (44 x 44, RGBA): the monochrome figure,
// black on a transparent ground, and the brand version of the same figure in colour. Drawn by
// tools/draw_tray_icons.py.

#include <cstdint>
#include <span>

namespace kivo::desktop {

std::span<const std::uint8_t> tray_monochrome_png();
std::span<const std::uint8_t> tray_brand_png();

}  // namespace kivo::desktop
