// The table of terminal emulators' window classes.

#include "x11_terminals.hpp"

#include <algorithm>
#include <array>

#include "kivo/core/text.hpp"

namespace kivo::platform {

namespace {

constexpr std::array<std::string_view, 30> kTerminalClasses = {
    "xterm",          "uxterm",         "urxvt",           "rxvt",
    "gnome-terminal", "gnome-terminal-server", "konsole",  "xfce4-terminal",
    "mate-terminal",  "lxterminal",     "qterminal",       "terminator",
    "tilix",          "alacritty",      "kitty",           "st",
    "st-256color",    "sakura",         "terminology",     "guake",
    "tilda",          "termite",        "eterm",           "aterm",
    "foot",           "wezterm",        "org.wezfurlong.wezterm", "kgx",
    "org.gnome.console", "deepin-terminal"};

}  // namespace

bool is_terminal_class(std::string_view window_class) {
  return std::any_of(kTerminalClasses.begin(), kTerminalClasses.end(), [&](std::string_view known) {
    return core::ascii_iequals(known, window_class);
  });
}

}  // namespace kivo::platform
