#include "kivo/platform/x11_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "x11_display.hpp"

namespace kivo::platform {

struct X11KeyEvents::Connection {
  DisplayPtr display;
  std::mutex mutex;  // one chord at a time on this connection
};

namespace {

// Virtual key codes of the ANSI layout that we post, as X key symbols.
KeySym keysym_for(std::uint16_t key_code) {
  switch (key_code) {
    case kKeyCodeC:
      return XK_c;
    case kKeyCodeV:
      return XK_v;
    default:
      return NoSymbol;
  }
}

// How long a chord waits for the keys of the hotkey that started it to go up.
constexpr auto kHotkeyReleaseWait = std::chrono::milliseconds(1500);
constexpr auto kKeyStatePoll = std::chrono::milliseconds(5);

bool is_down(const char (&keys)[32], KeyCode code) { return (keys[code / 8] & (1 << (code % 8))) != 0; }

// The key codes of the modifier keys.
std::vector<KeyCode> modifier_codes(Display* display) {
  std::vector<KeyCode> codes;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return codes;
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    if (map->modifiermap[i] != 0) codes.push_back(map->modifiermap[i]);
  }
  XFreeModifiermap(map);
  return codes;
}

// A hotkey's press gives its grabber the whole keyboard until the key goes up again, so keys
// posted meanwhile would reach the grabber instead of the focused application. Waits, bounded,
// until no key but modifiers is down.
void wait_for_hotkey_release(Display* display, const std::vector<KeyCode>& modifiers) {
  const auto deadline = std::chrono::steady_clock::now() + kHotkeyReleaseWait;
  for (;;) {
    char keys[32];
    XQueryKeymap(display, keys);
    bool held = false;
    for (int code = 0; code < 256 && !held; ++code) {
      const auto key = static_cast<KeyCode>(code);
      held = is_down(keys, key) && std::find(modifiers.begin(), modifiers.end(), key) == modifiers.end();
    }
    if (!held || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kKeyStatePoll);
  }
}

// Releases every modifier key the server believes is down.
void release_held_modifiers(Display* display, const std::vector<KeyCode>& modifiers) {
  char keys[32];
  XQueryKeymap(display, keys);
  for (KeyCode code : modifiers) {
    if (is_down(keys, code)) XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
}

class X11KeyEvent final : public KeyEvent {
 public:
  X11KeyEvent(std::shared_ptr<X11KeyEvents::Connection> connection, KeyCode key, KeyCode control,
              bool down)
      : connection_(std::move(connection)), key_(key), control_(control), down_(down) {}

  void set_flags(std::uint64_t flags) override { command_ = (flags & kCommandFlag) != 0; }

  void post() override {
    std::lock_guard lock(connection_->mutex);
    Display* display = connection_->display.get();
    if (down_) {
      const std::vector<KeyCode> modifiers = modifier_codes(display);
      wait_for_hotkey_release(display, modifiers);
      release_held_modifiers(display, modifiers);
      if (command_) XTestFakeKeyEvent(display, control_, True, CurrentTime);
      XTestFakeKeyEvent(display, key_, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(display, key_, False, CurrentTime);
      if (command_) XTestFakeKeyEvent(display, control_, False, CurrentTime);
    }
    XSync(display, False);
  }

 private:
  std::shared_ptr<X11KeyEvents::Connection> connection_;
  KeyCode key_;
  KeyCode control_;
  bool down_;
  bool command_ = false;
};

class X11KeySource final : public KeyEventSource {
 public:
  explicit X11KeySource(std::shared_ptr<X11KeyEvents::Connection> connection)
      : connection_(std::move(connection)) {}

  std::unique_ptr<KeyEvent> create_keyboard_event(std::uint16_t key_code, bool key_down) override {
    KeySym sym = keysym_for(key_code);
    if (sym == NoSymbol) return nullptr;
    std::lock_guard lock(connection_->mutex);
    Display* display = connection_->display.get();
    KeyCode key = XKeysymToKeycode(display, sym);
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    if (key == 0 || control == 0) return nullptr;
    return std::make_unique<X11KeyEvent>(connection_, key, control, key_down);
  }

 private:
  std::shared_ptr<X11KeyEvents::Connection> connection_;
};

}  // namespace

X11KeyEvents::X11KeyEvents(const char* display) {
  auto opened = open_display(display);
  if (!opened) return;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(opened.get(), &event_base, &error_base, &major, &minor)) return;
  connection_ = std::make_shared<Connection>();
  connection_->display = std::move(opened);
}

X11KeyEvents::~X11KeyEvents() = default;

void X11KeyEvents::wait_for_keys_up() {
  if (!connection_) return;
  std::lock_guard lock(connection_->mutex);
  Display* display = connection_->display.get();
  wait_for_hotkey_release(display, modifier_codes(display));
}

std::unique_ptr<KeyEventSource> X11KeyEvents::create_source() {
  if (!connection_) return nullptr;
  return std::make_unique<X11KeySource>(connection_);
}

}  // namespace kivo::platform
