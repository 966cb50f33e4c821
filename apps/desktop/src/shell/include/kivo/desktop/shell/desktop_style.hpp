#pragma once
// The desktop's colour style as the desktop publishes it (the freedesktop appearance setting,
// GNOME's interface setting) and the GTK dark-theme preference the shell sets for it, from which
// WebKitGTK answers the pages' "(prefers-color-scheme: dark)". Pure values: the GTK side that
// reads the desktop and sets GTK lives in kivo_shell.

#include <cstdint>
#include <string_view>

namespace kivo::desktop {

enum class DesktopStyle { kNoPreference, kDark, kLight };

// The appearance setting's "color-scheme": 0 no preference, 1 dark, 2 light. A value this
// program does not know (a later desktop's) is no preference.
DesktopStyle style_from_appearance(std::uint32_t value);

// GNOME's org.gnome.desktop.interface "color-scheme": "default", "prefer-dark", "prefer-light";
// anything else is no preference.
DesktopStyle style_from_gnome_scheme(std::string_view value);

// The value of gtk-application-prefer-dark-theme for the style: dark and light decide; with no
// preference the desktop's own GTK setting holds (`desktop_own`, as it was before the shell
// changed it).
bool prefer_dark_theme(DesktopStyle style, bool desktop_own);

}  // namespace kivo::desktop
