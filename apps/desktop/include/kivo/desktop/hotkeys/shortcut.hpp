#pragma once
// The shortcut texts of the hotkey settings: modifier words and one key name joined by "+",
// case ignored. Ctrl and Control mean Control; Alt and Option mean Alt; Cmd, Command and Super
// mean Super; CmdOrCtrl means Control, as on Linux. Keys are physical keys, named as the pages
// record them (the letters, the digits, F1 to F12, Space, Enter, Tab, Comma, Period, Slash,
// Semicolon, Quote, BracketLeft, BracketRight, Backslash, Minus, Equal, Backquote and the four
// arrows), and become XKB key names ("AC01" for A). A key needs a modifier unless it is a
// function key, so no plain typing key is ever taken from every application.

#include <cstdint>
#include <string>
#include <string_view>

#include "kivo/result.hpp"

namespace kivo::desktop {

enum ShortcutModifier : std::uint8_t {
  kShortcutControl = 1,
  kShortcutAlt = 2,
  kShortcutShift = 4,
  kShortcutSuper = 8,
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // ShortcutModifier bits
  std::string key;             // XKB key name, e.g. "AC03" for D
  std::string label;           // as a person reads it, e.g. "Alt+D"
  bool operator==(const Shortcut& other) const { return modifiers == other.modifiers && key == other.key; }
};

// The shortcut of a text, or why it is none.
kivo::Result<Shortcut, std::string> parse_shortcut(std::string_view text);

// The shortcut as a person reads it: its label, or without one its modifiers and a "+", e.g.
// "Alt+Super+" (the fallbacks name their key in the label).
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace kivo::desktop
