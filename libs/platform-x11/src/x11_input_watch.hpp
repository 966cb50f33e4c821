#pragma once
// The user's clicks and keys, and the changes of PRIMARY's owner, in the one order the X server
// made them: a program that shows no text gives no sign when a click or a caret key gives its
// selection up (it keeps PRIMARY), but it takes PRIMARY anew whenever its selection changes. Input
// after the last take therefore means the selection may be gone. A take that comes with the same
// window's take of the CLIPBOARD is a copy's (Chromium takes both when it copies, its selection
// unchanged), not a change of the selection.
//
// One thread with a connection of its own hears XInput 2 raw key and button presses from every
// device and XFixes' notices of PRIMARY's owner. A question first has that thread make a round
// trip to the server, so everything the server made before the question has been heard.
//
// Any thread may ask; the watch answers "unknown" (none) when its thread does not answer in time.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kivo::platform {

// Whether a key pressed with the keysym `sym` is input to the focused program: one that types,
// deletes or moves the caret (which gives a selection up). Keys held with Control, Alt or Super
// (`chord_held`) are commands (a copy chord, kivo's hotkeys), but for those that move the caret or
// delete. Modifiers, locks, Escape, the function keys and the media keys are none.
bool key_is_input(KeySym sym, bool chord_held);

// Whether a raw press of the button is input: the wheel's steps (4 to 7) and the side buttons
// scroll or browse, and leave a selection where it was.
bool button_is_input(int button);

class InputWatch {
 public:
  // Opens its own connection to the display (DISPLAY when null) and starts listening; an X server
  // without XInput 2.1 or XFixes leaves the watch not running.
  explicit InputWatch(const char* display, std::chrono::milliseconds answer_within = std::chrono::seconds{2});
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  bool running() const;
  // The input heard so far, counted with PRIMARY's owner changes in one sequence.
  std::optional<std::uint64_t> mark();
  // Whether input to the process `pid` came since `mark`: a key (keys go to the focused program)
  // or a click over a window of that process, or of one whose process is unknown. Clicks over
  // another process's window (kivo's own panel, say) or over no window are not.
  std::optional<bool> acted_since(std::uint64_t mark, std::int64_t pid);
  // The same since PRIMARY last changed owner (since the watch began, when it has not).
  std::optional<bool> acted_since_primary_taken(std::int64_t pid);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::platform
