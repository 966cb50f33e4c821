// The user's input and PRIMARY's owner changes, heard on one connection in the server's order.

#include "x11_input_watch.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "x11_display.hpp"
#include "x11_errors.hpp"
#include "x11_ewmh.hpp"

namespace kivo::platform {

bool key_is_input(KeySym sym, bool chord_held) {
  if (sym == NoSymbol || IsModifierKey(sym) || IsFunctionKey(sym)) return false;
  switch (sym) {
    case XK_Caps_Lock:
    case XK_Scroll_Lock:
    case XK_Escape:
    case XK_Print:
    case XK_Pause:
    case XK_Sys_Req:
    case XK_Break:
    case XK_Menu:
      return false;
    default:
      break;
  }
  // The vendor keys (volume, media, brightness...).
  if ((sym & 0xffff0000UL) == 0x10080000UL) return false;
  const bool moves_caret = IsCursorKey(sym) || (sym >= XK_KP_Home && sym <= XK_KP_Begin);
  const bool deletes = sym == XK_BackSpace || sym == XK_Delete || sym == XK_KP_Delete;
  if (chord_held) return moves_caret || deletes;
  return true;
}

bool button_is_input(int button) { return button >= 1 && button <= 3; }

namespace {

// How many inputs are kept for questions about the past: far more than come while kivo waits.
constexpr std::size_t kInputsKept = 512;
// How far apart, in the server's time, a program's takes of PRIMARY and of the CLIPBOARD are one
// copy: Chromium, copying (kivo's copy chord among others), takes both at once, its selection
// unchanged.
constexpr long kOneCopyMs = 20;

bool close_in_time(Time a, Time b) {
  const long apart = static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b)));
  return apart >= -kOneCopyMs && apart <= kOneCopyMs;
}

// Keys held with another key make a command of it; AltGr only picks a character.
bool is_chord_modifier(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
      return true;
    default:
      return false;
  }
}

// Whether the window manager manages the window as a program's own (ICCCM's WM_STATE): the
// client window inside a frame.
bool is_client_window(Display* d, Window window, Atom wm_state) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool got = XGetWindowProperty(d, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                      &after, &data) == Success;
  if (data) XFree(data);
  return got && type != None;
}

// The process of the program whose window is under the pointer: that of the client window the
// window manager manages there (a browser draws in windows of other processes of its own inside
// it), else of the top-level window (one the program placed itself, a menu or kivo's panel); -1
// over no window at all.
std::optional<std::int64_t> pid_under_pointer(Display* d, Atom wm_state) {
  XErrorScope scope(d);
  Window at = DefaultRootWindow(d), top = None;
  for (int depth = 0; depth < 16; ++depth) {
    Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, at, &root, &child, &root_x, &root_y, &x, &y, &mask) || child == None) break;
    at = child;
    if (top == None) top = child;
    if (is_client_window(d, at, wm_state)) return window_pid(d, at);
  }
  if (top == None) return -1;
  return window_pid(d, top);
}

}  // namespace

struct InputWatch::State {
  struct Input {
    std::uint64_t at;
    // A click's process (none: unknown; -1: over no window); keys go to the focused program.
    std::optional<std::int64_t> pid;
    bool click;
  };

  std::chrono::milliseconds within;
  std::mutex mutex;
  std::condition_variable answered;
  std::uint64_t count = 0;
  std::uint64_t primary_taken = 0;
  // The last take of PRIMARY (with where primary_taken stood before it) and of the CLIPBOARD.
  struct Take {
    Window owner = None;
    Time time = 0;
    std::uint64_t before = 0;
  };
  Take last_primary;
  Take clipboard;
  std::deque<Input> inputs;
  std::uint64_t forgotten_up_to = 0;
  std::uint64_t asked = 0;
  std::uint64_t synced = 0;
  bool ready = false;  // the thread has said whether it listens
  bool running = false;
  bool stopping = false;
  int wake[2] = {-1, -1};
  std::thread thread;

  ~State() {
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }

  void poke() {
    char byte = 1;
    if (wake[1] >= 0) (void)!write(wake[1], &byte, 1);
  }

  // Has the thread make a round trip, so that every event the server made before now is heard.
  bool sync() {
    std::unique_lock lock(mutex);
    if (!running) return false;
    const std::uint64_t ask = ++asked;
    poke();
    return answered.wait_for(lock, within, [&] { return synced >= ask || !running; }) && synced >= ask;
  }

  void heard_input(std::optional<std::int64_t> pid, bool click) {
    std::lock_guard lock(mutex);
    inputs.push_back(Input{++count, pid, click});
    if (inputs.size() > kInputsKept) {
      forgotten_up_to = inputs.front().at;
      inputs.pop_front();
    }
  }

  // A change of PRIMARY's owner, unless it comes with its owner's copy to the CLIPBOARD.
  void heard_primary_taken(Window owner, Time time) {
    std::lock_guard lock(mutex);
    if (owner != None && owner == clipboard.owner && close_in_time(time, clipboard.time)) return;
    last_primary = Take{owner, time, primary_taken};
    primary_taken = ++count;
  }

  // A copy of the program that took PRIMARY a moment ago: that take was the copy's, and the
  // selection is the one before it.
  void heard_clipboard_taken(Window owner, Time time) {
    std::lock_guard lock(mutex);
    clipboard = Take{owner, time, 0};
    if (owner != None && owner == last_primary.owner && close_in_time(time, last_primary.time) &&
        primary_taken == count) {
      primary_taken = last_primary.before;
      last_primary = Take{};
    }
  }

  bool acted_after(std::uint64_t mark, std::int64_t pid) {
    if (mark < forgotten_up_to) return true;
    return std::any_of(inputs.begin(), inputs.end(), [&](const Input& input) {
      if (input.at <= mark) return false;
      if (!input.click || !input.pid) return true;
      return *input.pid == pid;
    });
  }

  void run(DisplayPtr display);
};

void InputWatch::State::run(DisplayPtr display) {
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  int xi_opcode = 0, event_base = 0, error_base = 0, fixes_event = 0, fixes_error = 0;
  int major = 2, minor = 1;
  const bool usable = XQueryExtension(d, "XInputExtension", &xi_opcode, &event_base, &error_base) &&
                      XIQueryVersion(d, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1)) &&
                      XFixesQueryExtension(d, &fixes_event, &fixes_error);
  const Atom primary = XInternAtom(d, "PRIMARY", False);
  const Atom clipboard_atom = XInternAtom(d, "CLIPBOARD", False);
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  if (usable) {
    XErrorScope scope(d);
    unsigned char raw_mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_mask, XI_RawKeyPress);
    XISetMask(raw_mask, XI_RawKeyRelease);
    XISetMask(raw_mask, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof raw_mask, raw_mask};
    XISelectEvents(d, root, &mask, 1);
    XFixesSelectSelectionInput(d, root, primary,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFixesSelectSelectionInput(d, root, clipboard_atom, XFixesSetSelectionOwnerNotifyMask);
    if (!scope.sync()) {
      std::lock_guard lock(mutex);
      running = true;
    }
  }
  {
    std::lock_guard lock(mutex);
    ready = true;
    if (!running) {
      answered.notify_all();
      return;
    }
  }
  answered.notify_all();

  std::set<int> chord_keys_held;
  auto handle = [&](XEvent& event) {
    if (event.type == fixes_event + XFixesSelectionNotify) {
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      const Window owner = notice.subtype == XFixesSetSelectionOwnerNotify ? notice.owner : None;
      if (notice.selection == primary) {
        heard_primary_taken(owner, notice.timestamp);
      } else {
        heard_clipboard_taken(owner, notice.timestamp);
      }
      return;
    }
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode) return;
    if (!XGetEventData(d, &event.xcookie)) return;
    const auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
    const int type = event.xcookie.evtype;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
      const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(raw->detail), 0, 0);
      if (is_chord_modifier(sym)) {
        if (type == XI_RawKeyPress) {
          chord_keys_held.insert(raw->detail);
        } else {
          chord_keys_held.erase(raw->detail);
        }
      } else if (type == XI_RawKeyPress && key_is_input(sym, !chord_keys_held.empty())) {
        heard_input(std::nullopt, false);
      }
    } else if (type == XI_RawButtonPress && button_is_input(raw->detail)) {
      // Asked at once, while the pointer is still where it clicked.
      heard_input(pid_under_pointer(d, wm_state), true);
    }
    XFreeEventData(d, &event.xcookie);
  };
  auto drain = [&] {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      handle(event);
    }
  };

  const int fd = ConnectionNumber(d);
  for (;;) {
    drain();
    std::uint64_t ask = 0;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      ask = asked;
    }
    if (ask > 0) {
      bool behind = false;
      {
        std::lock_guard lock(mutex);
        behind = synced < ask;
      }
      if (behind) {
        XSync(d, False);
        drain();
        {
          std::lock_guard lock(mutex);
          synced = ask;
        }
        answered.notify_all();
        continue;
      }
    }
    if (XEventsQueued(d, QueuedAlready) > 0) continue;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char bytes[64];
      while (read(wake[0], bytes, sizeof bytes) > 0) {
      }
    }
  }
  std::lock_guard lock(mutex);
  running = false;
  answered.notify_all();
}

InputWatch::InputWatch(const char* display, std::chrono::milliseconds answer_within)
    : state_(std::make_shared<State>()) {
  state_->within = answer_within;
  DisplayPtr connection = open_display(display);
  if (!connection || pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Started only once the thread said whether it listens: a question right after construction
  // then never finds the watch not running yet.
  std::unique_lock lock(state_->mutex);
  state_->thread = std::thread([state = state_, d = std::move(connection)]() mutable { state->run(std::move(d)); });
  state_->answered.wait(lock, [&] { return state_->ready; });
}

InputWatch::~InputWatch() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->poke();
  if (state_->thread.joinable()) state_->thread.join();
}

bool InputWatch::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::optional<std::uint64_t> InputWatch::mark() {
  if (!state_->sync()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

std::optional<bool> InputWatch::acted_since(std::uint64_t mark, std::int64_t pid) {
  if (!state_->sync()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->acted_after(mark, pid);
}

std::optional<bool> InputWatch::acted_since_primary_taken(std::int64_t pid) {
  if (!state_->sync()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->acted_after(state_->primary_taken, pid);
}

}  // namespace kivo::platform
