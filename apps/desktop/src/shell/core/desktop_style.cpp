// The desktop's published colour style and the GTK dark-theme preference that follows from it.

#include "kivo/desktop/shell/desktop_style.hpp"

namespace kivo::desktop {

DesktopStyle style_from_appearance(std::uint32_t value) {
  switch (value) {
    case 1:
      return DesktopStyle::kDark;
    case 2:
      return DesktopStyle::kLight;
    default:
      return DesktopStyle::kNoPreference;
  }
}

DesktopStyle style_from_gnome_scheme(std::string_view value) {
  if (value == "prefer-dark") return DesktopStyle::kDark;
  if (value == "prefer-light") return DesktopStyle::kLight;
  return DesktopStyle::kNoPreference;
}

bool prefer_dark_theme(DesktopStyle style, bool desktop_own) {
  switch (style) {
    case DesktopStyle::kDark:
      return true;
    case DesktopStyle::kLight:
      return false;
    case DesktopStyle::kNoPreference:
      break;
  }
  return desktop_own;
}

}  // namespace kivo::desktop
