#pragma once
// Simulated key chords posted to the frontmost application: Command+C to copy
// the selection, Command+V to paste. Key codes are the virtual key codes of the
// ANSI layout; the desktop's implementation maps them to its own keys (on X11
// the Command flag becomes Control).

#include <cstdint>
#include <memory>

#include "kivo/platform/clock.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

inline constexpr std::uint16_t kKeyCodeC = 8;
inline constexpr std::uint16_t kKeyCodeV = 9;
// The only modifier flag ever set on a posted key.
inline constexpr std::uint64_t kCommandFlag = 0x100000;

// One prepared keyboard event; dropping it releases it without posting.
class KeyEvent {
 public:
  virtual ~KeyEvent() = default;
  // Replaces the event's modifier flags (held keys of the user are not added).
  virtual void set_flags(std::uint64_t flags) = 0;
  // Posts the event at the desktop's input level.
  virtual void post() = 0;
};

// A fresh source of keyboard events.
class KeyEventSource {
 public:
  virtual ~KeyEventSource() = default;
  // None when the event cannot be made.
  virtual std::unique_ptr<KeyEvent> create_keyboard_event(std::uint16_t key_code, bool key_down) = 0;
};

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;
  // None when no source can be made.
  virtual std::unique_ptr<KeyEventSource> create_source() = 0;
  // Waits, bounded, until the user holds no key but modifiers (the hotkey that started us), so
  // the keys posted next reach the focused application. Posting a key down waits the same way;
  // waiting first lets a caller look at the desktop once more right before its chord.
  virtual void wait_for_keys_up() {}
};

inline constexpr std::string_view kNoKeyEventSource = "无法创建键盘事件源";
inline constexpr std::string_view kNoKeyEvent = "无法创建键盘事件";
// How long the chord's target gets to react before the caller goes on.
inline constexpr std::chrono::milliseconds kKeyChordPause{60};

// Posts key down then key up of the key with the Command flag, each from a
// fresh source, then sleeps 60 ms. Both events are made before the first is
// posted, so a failure posts nothing and a posted key down is always followed
// by its key up: a chord never leaves a key held down.
Result<void, PlatformError> post_command_key(KeyEvents& keys, Clock& clock, std::uint16_t key_code);

}  // namespace kivo::platform
