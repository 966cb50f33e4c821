// The status item's image for the trayIconStyle setting, and the template rule.

#include <algorithm>
#include <string>

#include "kivo/core/text.hpp"
#include "kivo/desktop/config/tray_images.hpp"
#include "kivo/desktop/tray/tray.hpp"
#include "kivo/platform/screen.hpp"

namespace kivo::desktop {

// Turns a style setting into RGBA pixels: "brand", with surrounding blanks ignored, selects the
// brand picture and any other text the monochrome one. tray_icon_pixels builds on this and
// recolours the result for the template style only, passing a decoding error through unchanged.
Result<TrayImage, std::string> tray_icon_for_style(std::string_view style) {
  const bool brand = core::trim(style) == "brand";
  const std::span<const std::uint8_t> png = brand ? tray_brand_png() : tray_monochrome_png();
  auto decoded = platform::decode_screenshot_png(
      std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (!decoded) return unexpected(platform::platform_error_display(decoded.error()));
  return TrayImage{std::move(decoded->rgba), static_cast<std::uint32_t>(decoded->width),
                   static_cast<std::uint32_t>(decoded->height)};
}

bool tray_icon_is_template(std::string_view style) { return style == "template"; }

Result<TrayImage, std::string> tray_icon_pixels(std::string_view style, std::uint32_t text_colour) {
  auto image = tray_icon_for_style(style);
  if (!image || !tray_icon_is_template(style)) return image;
  // The figure keeps its shape (alpha) and takes the colour.
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(text_colour >> 16),
                               static_cast<std::uint8_t>(text_colour >> 8), static_cast<std::uint8_t>(text_colour)};
  // Steps by whole pixels of four bytes and writes the first three; the i + 3 bound keeps the copy
  // inside the buffer.
  for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4) std::copy(rgb, rgb + 3, image->rgba.begin() + i);
  return image;
}

}  // namespace kivo::desktop
