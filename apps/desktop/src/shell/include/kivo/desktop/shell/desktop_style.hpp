#pragma once
// The desktop's colour style as the desktop publishes it (the freedesktop appearance setting,
// GNOME's interface setting), and the GTK dark-theme preference the shell sets for it and for the
// pages' theme setting. WebKitGTK answers the pages' "(prefers-color-scheme: dark)" from that
// preference, and GTK draws by it what the web view leaves to GTK, such as a select's open list
// (a GTK menu, which no page style reaches). Pure values: the GTK side that reads the desktop and
// sets GTK lives in kivo_shell.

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

// The value of gtk-application-prefer-dark-theme for the pages' theme setting and the desktop's
// style. A fixed theme decides: "dark" and "highContrast" (white on black) dark, "light" light.
// "system", like any value the pages do not know, follows the desktop: its dark and light style
// decide, and with no preference its own GTK setting holds (`desktop_own`, as it was before the
// shell changed it).
bool prefer_dark_theme(std::string_view page_theme, DesktopStyle style, bool desktop_own);

}  // namespace kivo::desktop
