// The modifier event tap on XInput 2 raw events.

#include "kivo/platform/x11_modifier_tap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "x11_display.hpp"
#include "x11_errors.hpp"

namespace kivo::platform {

namespace {

// Turns raw XInput 2 key, button and device events into tap events that tell which modifiers are
// held. The run method opens its own connection, reports once through its first callback whether
// it listens, then blocks in a loop that drains X events and sleeps in poll. The held modifiers
// live in a local bit set of that loop. Other threads reach it only by setting an atomic flag and
// writing a byte to a pipe, which ends the sleep. A stop is final, since nothing clears its flag.
struct ModifierKey {
  std::uint16_t key_code;
  std::uint64_t mask;  // 0 for the lock keys, which change no held modifier
};

// An empty result means an ordinary key, which the loop reports as a plain key press. Alt and Meta
// of one side share a code and a mask, so either keysym stands for the same modifier.
std::optional<ModifierKey> modifier_for(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
      return ModifierKey{kLeftControlKey, kLeftControlMask};
    case XK_Control_R:
      return ModifierKey{kRightControlKey, kRightControlMask};
    case XK_Shift_L:
      return ModifierKey{kLeftShiftKey, kLeftShiftMask};
    case XK_Shift_R:
      return ModifierKey{kRightShiftKey, kRightShiftMask};
    case XK_Super_L:
      return ModifierKey{kLeftCommandKey, kLeftCommandMask};
    case XK_Super_R:
      return ModifierKey{kRightCommandKey, kRightCommandMask};
    case XK_Alt_L:
    case XK_Meta_L:
      return ModifierKey{kLeftOptionKey, kLeftOptionMask};
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:  // AltGr
      return ModifierKey{kRightOptionKey, kRightOptionMask};
    case XK_Caps_Lock:
      return ModifierKey{kCapsLockKey, 0};
    case XK_Num_Lock:
      return ModifierKey{71, 0};
    case XK_Scroll_Lock:
      return ModifierKey{107, 0};
    default:
      return std::nullopt;
  }
}

// Buttons 4 to 7 are the wheel's steps, not presses.
bool is_wheel(int button) { return button >= 4 && button <= 7; }

}  // namespace

struct X11ModifierEventTap::Impl {
  std::string display_name;
  // Keeps a null display name apart from a given one, so that null can be passed on when the
  // connection is opened.
  bool has_name = false;
  // Read end first, then write end; both stay -1 when the pipe could not be made, and run then
  // refuses to start.
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::atomic<bool> reselect{false};

  // The loop polls this pipe and holds a reference to this object, so run must have returned
  // before the tap is destroyed.
  ~Impl() {
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }

  static void select_events(Display* d) {
    unsigned char raw_mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_mask, XI_RawKeyPress);
    XISetMask(raw_mask, XI_RawKeyRelease);
    XISetMask(raw_mask, XI_RawButtonPress);
    unsigned char hierarchy_mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy_mask, XI_HierarchyChanged);
    // Hierarchy changes can be selected only for XIAllDevices, hence a second mask beside the one
    // for the master devices.
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw_mask, raw_mask},
                            {XIAllDevices, sizeof hierarchy_mask, hierarchy_mask}};
    XISelectEvents(d, DefaultRootWindow(d), masks, 2);
    XFlush(d);
  }
};

X11ModifierEventTap::X11ModifierEventTap(const char* display) : impl_(std::make_unique<Impl>()) {
  if (display) {
    impl_->display_name = display;
    impl_->has_name = true;
  }
  if (pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) impl_->wake[0] = impl_->wake[1] = -1;
}

X11ModifierEventTap::~X11ModifierEventTap() = default;

void X11ModifierEventTap::stop() {
  // The flag is set before the byte is written, so a loop woken by the byte sees it. A write that
  // fails because the pipe is full loses nothing: the pipe is readable already.
  impl_->stopping = true;
  char byte = 1;
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], &byte, 1);
}

void X11ModifierEventTap::reenable() {
  // The selection itself is left to the loop's thread, the one that uses the connection. Held
  // modifiers are kept.
  impl_->reselect = true;
  char byte = 1;
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], &byte, 1);
}

void X11ModifierEventTap::run(const std::function<void(Result<void, PlatformError>)>& started,
                              const std::function<void(const TapEvent&)>& on_event) {
  Impl& p = *impl_;
  auto display = open_display(p.has_name ? p.display_name.c_str() : nullptr);
  if (!display || p.wake[0] < 0) {
    started(unexpected(PlatformError::other(kNoDisplayForTap)));
    return;
  }
  Display* d = display.get();
  int opcode = 0, event_base = 0, error_base = 0;
  int major = 2, minor = 1;
  // XIQueryVersion overwrites the wanted version with the one the server supports, so the
  // comparison afterwards tests the server's answer. From 2.1 on, raw events arrive even while
  // another client holds a grab.
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base) ||
      XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    started(unexpected(PlatformError::other(kNoXInputForTap)));
    return;
  }
  {
    XErrorScope scope(d);
    Impl::select_events(d);
    // Selecting gets no reply, so a refusal shows only after a round trip.
    if (scope.sync()) {
      started(unexpected(PlatformError::other(kNoXInputForTap)));
      return;
    }
  }
  started({});

  // Starts empty even if a modifier is already down; the later release of that key is then dropped
  // as one not held.
  std::uint64_t flags = 0;
  const int fd = ConnectionNumber(d);
  while (!p.stopping) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MappingNotify) {
        // Refreshes Xlib's cached key table, without which later lookups would use the old layout.
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type != GenericEvent || event.xcookie.extension != opcode) continue;
      if (!XGetEventData(d, &event.xcookie)) continue;
      const int type = event.xcookie.evtype;
      if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        const bool press = type == XI_RawKeyPress;
        if (!(press && (raw->flags & XIKeyRepeat))) {
          // Group 0, level 0 gives the key's unshifted symbol, so what else is held does not
          // change which modifier it is taken for.
          const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(raw->detail), 0, 0);
          if (auto key = modifier_for(sym)) {
            // A release of a key that is not down changes nothing: xdotool and key remappers
            // send such extra releases, and reported they would break a double tap in two.
            if (!press && key->mask != 0 && !(flags & key->mask)) {
              // The event data must be freed here too, because continue skips the call at the end
              // of the loop body.
              XFreeEventData(d, &event.xcookie);
              continue;
            }
            // With left Control and then left Shift pressed, both bits are set; releasing Control
            // leaves only Shift's. Lock keys have mask 0, so they are reported with the flags
            // unchanged.
            if (key->mask != 0) flags = press ? (flags | key->mask) : (flags & ~key->mask);
            on_event(TapEvent{TapEvent::Type::FlagsChanged, key->key_code, flags});
          } else if (press) {
            on_event(TapEvent{TapEvent::Type::KeyDown, 0, 0});
          }
        }
      } else if (type == XI_RawButtonPress) {
        const auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        if (!is_wheel(raw->detail)) on_event(TapEvent{TapEvent::Type::MouseDown, 0, 0});
      } else if (type == XI_HierarchyChanged) {
        const auto* changed = static_cast<XIHierarchyEvent*>(event.xcookie.data);
        bool keyboard_gone = false;
        for (int i = 0; i < changed->num_info; ++i) {
          const auto& info = changed->info[i];
          const bool keyboard = info.use == XISlaveKeyboard || info.use == XIMasterKeyboard;
          if (keyboard && (info.flags & (XISlaveRemoved | XIMasterRemoved | XIDeviceDisabled))) {
            keyboard_gone = true;
          }
        }
        // Its releases will never come: what was held counts as released.
        if (keyboard_gone && flags != 0) {
          // Every bit is cleared, even one held on another keyboard; its release is later ignored
          // as not held.
          flags = 0;
          on_event(TapEvent{TapEvent::Type::TapDisabled, 0, 0});
        }
      }
      XFreeEventData(d, &event.xcookie);
    }
    // The flag is cleared before selecting, so a request made meanwhile stays set for the next
    // pass.
    if (p.reselect.exchange(false)) Impl::select_events(d);
    // Events Xlib read while sending (a flush that had to wait) are queued
    // already; poll would sleep over them.
    if (XEventsQueued(d, QueuedAlready) > 0) continue;
    pollfd fds[2] = {{fd, POLLIN, 0}, {p.wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      // Empties the pipe until the non-blocking read fails; a byte left behind would make each
      // later poll return at once.
      while (read(p.wake[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

}  // namespace kivo::platform
