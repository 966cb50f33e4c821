#pragma once
// The fixture of the journeys about the selection the user has now: kivo with the replace action
// on a double tap of Control, presses repeated until kivo acts on them, and what the panel says
// once a replacement has ended.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "journey.hpp"

namespace kivo::journeys {

// What the provider was sent to translate in the last request.
std::string last_sent(const kivo::fake::FakeProvider& fake);

// The replace action is bound to a double tap of Control here: Firefox opens its menu bar on a
// tap of Alt (the default), and a user of Firefox picks another key.
inline constexpr const char* kReplaceTap = "key --delay 120 ctrl ctrl";
inline constexpr const char* kTranslateKeys = "key alt+shift+t";

class JourneyWithSelection : public Journey {
 protected:
  // kivo with the replace double tap, the accessibility switch on (or left off, as a new user's
  // desktop has it).
  void start(bool switch_on = true);

  // Presses `keys` (a hotkey or the double tap) until kivo acts on them: a request reaches the
  // provider or the panel shows an error. On a busy machine a press can come before the window
  // has the keys: the user presses again, as a person would. False when none of three presses
  // brought either.
  bool press_until_acted(const std::string& keys);

  // The requests that reached the provider since `asked` were.
  std::vector<std::string> bodies_since(std::size_t asked) const;

  // What the panel says once the replacement that showed `translation` (any, when none) has
  // ended, or once an error shows (then "error: " and the error first): a panel still showing an
  // earlier run's end does not count.
  json panel_once_ended(const std::optional<std::string>& translation = std::nullopt);

  // The whole screen as the user sees it, kept as <build>/screenshots/journey-<name>.png.
  static void keep_screen(const std::string& name);
};

}  // namespace kivo::journeys
