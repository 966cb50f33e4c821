#include "kivo/platform/x11_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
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

// Releases every modifier key the server believes is down.
void release_held_modifiers(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return;
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    KeyCode code = map->modifiermap[i];
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) {
      XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
  }
  XFreeModifiermap(map);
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
      release_held_modifiers(display);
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

std::unique_ptr<KeyEventSource> X11KeyEvents::create_source() {
  if (!connection_) return nullptr;
  return std::make_unique<X11KeySource>(connection_);
}

}  // namespace kivo::platform
