// The tables of the window classes whose copy and paste chords are commands, and of those whose
// copy chord copies only a selection.

#include "x11_terminals.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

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

// Editors whose keys are their own, by the classes their windows really have: Debian's gvim
// (vim-gtk3) and GNU Emacs (its GTK build). Only these: another editor's chords are
// the usual ones, and a guess here would refuse a paste it takes.
constexpr std::array<std::string_view, 2> kKeyCommandEditorClasses = {"gvim", "emacs"};

// The browsers on Chromium, by the classes their windows have (Debian's Chromium "Chromium"), and
// the other builds of it. Known by class, not by what their process loads: every program on
// Chromium's engine loads the same (one executable of its own, its resource pack), and the
// programs built on it (Electron's) bind Ctrl+C as they like; an editor among them copies the
// caret's line. Gecko's and GTK 4's programs are known by their libraries (x11_toolkit.hpp).
constexpr std::array<std::string_view, 6> kCopiesOnlySelectionClasses = {
    "chromium", "chromium-browser", "google-chrome", "brave-browser", "microsoft-edge", "vivaldi-stable"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& classes, std::string_view window_class) {
  return std::any_of(classes.begin(), classes.end(),
                     [&](std::string_view known) { return core::ascii_iequals(known, window_class); });
}

}  // namespace

bool chords_are_commands(std::string_view window_class) {
  return listed(kTerminalClasses, window_class) || listed(kKeyCommandEditorClasses, window_class);
}

bool copy_chord_copies_only_selection_in(std::string_view window_class) {
  return listed(kCopiesOnlySelectionClasses, window_class);
}

}  // namespace kivo::platform
