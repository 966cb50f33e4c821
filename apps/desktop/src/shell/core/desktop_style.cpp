// The desktop's published colour style and the GTK dark-theme preference that follows from it
// and from the pages' theme.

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

bool prefer_dark_theme(std::string_view page_theme, DesktopStyle style, bool desktop_own) {
  if (page_theme == "dark" || page_theme == "highContrast") return true;
  if (page_theme == "light") return false;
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
