#pragma once
// Key chords posted to the X server through the XTest extension. The Command
// flag becomes the left Control key; keys the user is holding are released
// before the chord so they do not turn Ctrl+C into something else. A chord
// first waits (bounded) until no key but modifiers is down: the key of a
// combination hotkey keeps the keyboard grabbed by whoever bound it until it
// goes up, and a chord posted meanwhile would never reach the focused
// application.

#include <memory>

#include "kivo/platform/keys.hpp"

namespace kivo::platform {

class X11KeyEvents final : public KeyEvents {
 public:
  // Opens its own connection to the display named by DISPLAY (or `display`).
  explicit X11KeyEvents(const char* display = nullptr);
  ~X11KeyEvents() override;
  X11KeyEvents(const X11KeyEvents&) = delete;
  X11KeyEvents& operator=(const X11KeyEvents&) = delete;

  // None when there is no display connection or the server lacks XTest.
  std::unique_ptr<KeyEventSource> create_source() override;
  void wait_for_keys_up() override;

  struct Connection;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace kivo::platform
