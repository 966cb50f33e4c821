// Global shortcuts as passive key grabs on the X11 root window, delivered through GDK's filter.
#include "kivo/desktop/shell/x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kivo/desktop/shell/main_thread.hpp"

namespace kivo::desktop {
namespace {

struct Grab {
  Shortcut shortcut;
  KeyCode keycode = 0;
  unsigned int modifiers = 0;  // X modifier bits without the lock keys
  std::function<void(KeyState)> handler;
};

// The modifier bit whose keys include one of `syms`; `fallback` when the map has none.
unsigned int modifier_bit(Display* display, std::initializer_list<KeySym> syms, unsigned int fallback) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return fallback;
  unsigned int found = 0;
  for (int mod = 0; mod < 8 && !found; ++mod) {
    for (int k = 0; k < map->max_keypermod && !found; ++k) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (code == 0) continue;
      for (KeySym sym : syms) {
        if (XkbKeycodeToKeysym(display, code, 0, 0) == sym) found = 1u << mod;
      }
    }
  }
  XFreeModifiermap(map);
  return found ? found : fallback;
}

}  // namespace

struct X11GlobalShortcuts::Impl {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  Window root = DefaultRootWindow(display);
  std::vector<Grab> grabs;

  unsigned int alt = modifier_bit(display, {XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
  unsigned int super = modifier_bit(display, {XK_Super_L, XK_Super_R}, Mod4Mask);
  unsigned int num_lock = modifier_bit(display, {XK_Num_Lock}, 0);
  unsigned int scroll_lock = modifier_bit(display, {XK_Scroll_Lock}, 0);

  Impl() {
    // A held key repeats its press only, so a release always means the key went up.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    gdk_window_add_filter(nullptr, &Impl::filter, this);
  }
  ~Impl() {
    gdk_window_remove_filter(nullptr, &Impl::filter, this);
    ungrab_all();
  }

  // The lock-key combinations every grab is repeated for.
  std::vector<unsigned int> lock_variants() const {
    std::vector<unsigned int> variants;
    const unsigned int locks[] = {LockMask, num_lock, scroll_lock};
    for (unsigned int set = 0; set < 8; ++set) {
      unsigned int bits = 0;
      bool usable = true;
      for (int i = 0; i < 3; ++i) {
        if (!(set & (1u << i))) continue;
        if (locks[i] == 0) usable = false;
        bits |= locks[i];
      }
      if (usable) variants.push_back(bits);
    }
    return variants;
  }

  unsigned int lock_bits() const { return LockMask | num_lock | scroll_lock; }

  unsigned int x_modifiers(std::uint8_t m) const {
    unsigned int bits = 0;
    if (m & kShortcutControl) bits |= ControlMask;
    if (m & kShortcutShift) bits |= ShiftMask;
    if (m & kShortcutAlt) bits |= alt;
    if (m & kShortcutSuper) bits |= super;
    return bits;
  }

  // The key code of an XKB key name in the current keymap.
  std::optional<KeyCode> keycode_of(const std::string& name) const {
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!desc) return std::nullopt;
    std::optional<KeyCode> found;
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
      for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code) {
        const char* key = desc->names->keys[code].name;
        if (std::strncmp(key, name.c_str(), XkbKeyNameLength) == 0 &&
            (name.size() >= XkbKeyNameLength || key[name.size()] == '\0')) {
          found = static_cast<KeyCode>(code);
        }
      }
      XkbFreeNames(desc, XkbKeyNamesMask, True);
    }
    XkbFreeKeyboard(desc, 0, True);
    return found;
  }

  void ungrab(const Grab& grab) {
    for (unsigned int extra : lock_variants()) XUngrabKey(display, grab.keycode, grab.modifiers | extra, root);
  }

  void ungrab_all() {
    for (const Grab& g : grabs) ungrab(g);
    grabs.clear();
    XFlush(display);
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.window != self->root) return GDK_FILTER_CONTINUE;
    const unsigned int held = event->xkey.state & ~self->lock_bits() & (ControlMask | ShiftMask | Mod1Mask | Mod2Mask |
                                                                        Mod3Mask | Mod4Mask | Mod5Mask);
    bool ours = false;
    // Copies: a handler may register or unregister shortcuts.
    std::vector<std::function<void(KeyState)>> handlers;
    for (const Grab& g : self->grabs) {
      if (g.keycode != event->xkey.keycode) continue;
      ours = true;
      // A release may come after the modifiers went up: it ends the key whatever they are.
      if (event->type == KeyRelease || g.modifiers == held) handlers.push_back(g.handler);
    }
    for (auto& h : handlers) h(event->type == KeyPress ? KeyState::Pressed : KeyState::Released);
    return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }
};

X11GlobalShortcuts::X11GlobalShortcuts() : impl_(std::make_unique<Impl>()) {}
X11GlobalShortcuts::~X11GlobalShortcuts() {
  // Off the main thread the main loop may be walking GDK's filter list, or running this filter,
  // right now: nothing of GDK or of the display is touched there. The grabs and the filter stay
  // with their state until the process ends (quit lets the facility go on the main thread).
  if (!is_main_thread()) (void)impl_.release();
}

kivo::Result<void, std::string> X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                                      std::function<void(KeyState)> handler) {
  Impl& i = *impl_;
  const std::string name = shortcut_text(shortcut);
  for (const Grab& g : i.grabs) {
    if (g.shortcut == shortcut) return kivo::unexpected("组合键 " + name + " 已被另一个快捷键使用");
  }
  auto keycode = i.keycode_of(shortcut.key);
  if (!keycode) return kivo::unexpected("键盘上没有组合键 " + name + " 的按键");
  Grab grab{shortcut, *keycode, i.x_modifiers(shortcut.modifiers), std::move(handler)};

  gdk_x11_display_error_trap_push(i.gdk_display);
  for (unsigned int extra : i.lock_variants()) {
    XGrabKey(i.display, grab.keycode, grab.modifiers | extra, i.root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(i.display, False);
  const int error = gdk_x11_display_error_trap_pop(i.gdk_display);
  if (error != 0) {
    // Some variants may have been granted: give them back.
    gdk_x11_display_error_trap_push(i.gdk_display);
    i.ungrab(grab);
    XSync(i.display, False);
    gdk_x11_display_error_trap_pop_ignored(i.gdk_display);
    if (error == BadAccess) return kivo::unexpected("组合键 " + name + " 已被其它程序占用");
    return kivo::unexpected("组合键 " + name + " 无法注册（X 错误 " + std::to_string(error) + "）");
  }
  i.grabs.push_back(std::move(grab));
  return {};
}

kivo::Result<void, std::string> X11GlobalShortcuts::unregister_all() {
  gdk_x11_display_error_trap_push(impl_->gdk_display);
  impl_->ungrab_all();
  XSync(impl_->display, False);
  if (const int error = gdk_x11_display_error_trap_pop(impl_->gdk_display); error != 0)
    return kivo::unexpected("X 错误 " + std::to_string(error));
  return {};
}

}  // namespace kivo::desktop
