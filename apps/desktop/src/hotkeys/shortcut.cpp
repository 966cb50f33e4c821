// Reading the shortcut texts of the hotkey settings into modifiers and a physical key.
#include "kivo/desktop/hotkeys/shortcut.hpp"

#include <array>
#include <utility>

namespace kivo::desktop {
namespace {

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Key names the pages write (upper-cased) and their XKB names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kNamedKeys = {{
    {"SPACE", "SPCE"},       {"ENTER", "RTRN"},      {"TAB", "TAB"},
    {"COMMA", "AB08"},       {"PERIOD", "AB09"},     {"SLASH", "AB10"},
    {"SEMICOLON", "AC10"},   {"QUOTE", "AC11"},      {"BRACKETLEFT", "AD11"},
    {"BRACKETRIGHT", "AD12"}, {"BACKSLASH", "BKSL"}, {"MINUS", "AE11"},
    {"EQUAL", "AE12"},       {"BACKQUOTE", "TLDE"},  {"ARROWUP", "UP"},
    {"ARROWDOWN", "DOWN"},   {"ARROWLEFT", "LEFT"},  {"ARROWRIGHT", "RGHT"},
    {"0", "AE10"},           {"1", "AE01"},          {"2", "AE02"},
    {"3", "AE03"},           {"4", "AE04"},          {"5", "AE05"},
    {"6", "AE06"},           {"7", "AE07"},          {"8", "AE08"},
    {"9", "AE09"},
}};

// The letters by their place on the keyboard (rows AD, AC, AB).
constexpr std::string_view kRowD = "QWERTYUIOP";
constexpr std::string_view kRowC = "ASDFGHJKL";
constexpr std::string_view kRowB = "ZXCVBNM";

// Holds for numbers below 100; the calls here pass at most 12. 3 becomes "03".
std::string two_digits(std::size_t n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// The XKB name of a key word, and whether it is a function key; empty for an unknown word.
std::pair<std::string, bool> key_of(const std::string& word) {
  // A letter's place in its row, counted from 1, gives the key number: D is third in the row
  // ASDFGHJKL, so it becomes AC03, and T is fifth in the top row, so AD05.
  if (word.size() == 1 && word[0] >= 'A' && word[0] <= 'Z') {
    for (auto [row, name] : {std::pair{kRowD, "AD"}, std::pair{kRowC, "AC"}, std::pair{kRowB, "AB"}}) {
      if (auto at = row.find(word[0]); at != std::string_view::npos) return {name + two_digits(at + 1), false};
    }
  }
  // F5 becomes FK05 and F12 becomes FK12. F13 is out of range, and F05 is refused for its leading
  // zero. A lone F has already been handled as a letter.
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'F') {
    int n = 0;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (word[i] < '0' || word[i] > '9') return {"", false};
      n = n * 10 + (word[i] - '0');
    }
    if (word[1] == '0' || n < 1 || n > 12) return {"", false};
    return {"FK" + two_digits(static_cast<std::size_t>(n)), true};
  }
  for (auto [text, name] : kNamedKeys) {
    if (text == word) return {std::string(name), false};
  }
  return {"", false};
}

// Returns 0 for an unknown word, which parse_shortcut treats as an error. CMDORCTRL means Control
// here, while CMD alone means Super.
std::uint8_t modifier_of(const std::string& word) {
  if (word == "CTRL" || word == "CONTROL" || word == "CMDORCTRL") return kShortcutControl;
  if (word == "ALT" || word == "OPTION") return kShortcutAlt;
  if (word == "SHIFT") return kShortcutShift;
  if (word == "CMD" || word == "COMMAND" || word == "SUPER") return kShortcutSuper;
  return 0;
}

}  // namespace

// Each word before a plus sign must be a modifier and the last word the key. "alt+shift+t" gives
// Alt and Shift, key AD05 and label "Alt+Shift+T". Spaces around the plus signs are not removed,
// so "Alt + D" fails on the modifier "ALT " with its trailing space.
kivo::Result<Shortcut, std::string> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string word = upper(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (plus == std::string_view::npos) {
      auto [key, function_key] = key_of(word);
      if (key.empty()) return kivo::unexpected("unknown key \"" + word + "\" in \"" + std::string(text) + "\"");
      // Function keys may stand alone; any other key needs at least one modifier.
      if (shortcut.modifiers == 0 && !function_key)
        return kivo::unexpected("\"" + std::string(text) + "\" has no modifier");
      shortcut.key = std::move(key);
      // The label is still empty here, so shortcut_text returns just the modifier names in its
      // fixed order. "shift+alt+t" is therefore also labelled "Alt+Shift+T".
      shortcut.label = shortcut_text(shortcut) + word;
      return shortcut;
    }
    const std::uint8_t modifier = modifier_of(word);
    if (modifier == 0) return kivo::unexpected("unknown modifier \"" + word + "\" in \"" + std::string(text) + "\"");
    // The test is on the modifier bit, so two names of one modifier, as in "Ctrl+Control+A", count
    // as a repeat.
    if (shortcut.modifiers & modifier)
      return kivo::unexpected("repeated modifier \"" + word + "\" in \"" + std::string(text) + "\"");
    shortcut.modifiers |= modifier;
    start = plus + 1;
  }
}

// A label that is set is returned unchanged. Without one the result is only the modifier prefix,
// such as "Ctrl+Alt+", with the trailing plus and no key name; parse_shortcut relies on this to
// build the label.
std::string shortcut_text(const Shortcut& shortcut) {
  std::string out;
  if (!shortcut.label.empty()) return shortcut.label;
  for (auto [bit, name] : {std::pair{kShortcutControl, "Ctrl"}, std::pair{kShortcutAlt, "Alt"},
                           std::pair{kShortcutShift, "Shift"}, std::pair{kShortcutSuper, "Super"}}) {
    if (shortcut.modifiers & bit) out += std::string(name) + "+";
  }
  return out;
}

}  // namespace kivo::desktop
