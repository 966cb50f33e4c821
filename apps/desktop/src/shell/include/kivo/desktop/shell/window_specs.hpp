#pragma once
// The seven windows: label (also the web view's label and the page's name),
// title, logical size, minimum size and the flags that differ per window.

#include <span>
#include <string_view>

namespace kivo::desktop {

struct WindowSpec {
  std::string_view label;
  std::string_view page;   // request path of the page
  std::string_view title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool transparent = false;           // RGBA visual, clear page background
  bool decorated = true;
  bool always_on_top = false;
  bool resizable = true;
  bool focus_on_show = true;          // false: showing it does not take focus
  bool centred = false;
  bool hide_on_close = false;         // kept for the life of the process
  bool shown_when_built = false;      // built visible and focused; else hidden until shown
  bool skip_taskbar = false;          // floating helpers stay out of the taskbar and pager
};

std::span<const WindowSpec> window_specs();
// nullptr for a label that is not one of the seven.
const WindowSpec* window_spec(std::string_view label);

}  // namespace kivo::desktop
