#pragma once
// Pictures of a program's windows as the X server holds them, which is what the user sees: the
// window found by the program's pid (_NET_WM_PID) and its label (the shell gives each window its
// label as WM_WINDOW_ROLE), its pixels taken with maim. The page's own snapshot (WebDriver's
// screenshot) can show a page the screen does not.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::e2e {

using namespace std::chrono_literals;

// The program WebKitWebDriver (process `driver`) started for its session: its child; -1 when
// it has none.
pid_t driven_program(pid_t driver);

// The X window of the window labelled `label` in program `pid` while it is on screen; 0 when
// it is not.
unsigned long x_window(pid_t pid, std::string_view label);

// The window's pixels as PNG once two captures a moment apart agree (a window being painted is
// not taken half-way), or the last capture when the limit passes first; "" when the window is
// not on screen.
std::string x_window_png(pid_t pid, std::string_view label, std::chrono::milliseconds limit = 10s);

// The windows of program `pid` on screen outside the window manager's frames (override-redirect:
// menus, a select's open list).
std::vector<unsigned long> x_popups(pid_t pid);

// An X window's pixels as PNG, the pointer left out; "" when it is not on screen.
std::string x_png(unsigned long window);

// A rectangle in the window's pixels.
struct PixelArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// How many pixels inside `area` of the PNG differ clearly from the area's most common colour:
// the ink of what is drawn there over its background (0 for an empty, unpainted or one-colour
// area, and for a PNG that does not decode).
std::size_t ink_pixels(const std::string& png, PixelArea area);

// The colours inside `area` of the PNG: the most common one (the background of what is drawn
// there) and the one that differs most from it (the ink), as 0xRRGGBB; none for an area outside
// the picture or a PNG that does not decode.
struct AreaColours {
  std::uint32_t background = 0;
  std::uint32_t ink = 0;
};
std::optional<AreaColours> area_colours(const std::string& png, PixelArea area);

// The contrast ratio of two 0xRRGGBB colours (1 to 21) by their relative luminance.
double contrast(std::uint32_t a, std::uint32_t b);

}  // namespace kivo::e2e
