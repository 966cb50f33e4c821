#include "kivo/platform/x11_pasteboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "x11_display.hpp"

namespace kivo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long another client gets to answer one conversion.
constexpr auto kConversionTimeout = std::chrono::milliseconds(1000);

// Targets that describe the selection rather than hold its data.
constexpr std::array<std::string_view, 7> kMetaTargets = {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
    "INSERT_PROPERTY"};

// Names under which the plain text of an item is also offered and looked for.
constexpr std::array<std::string_view, 3> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                          "TEXT"};

bool is_text_target(std::string_view name) {
  return std::find(kTextTargets.begin(), kTextTargets.end(), name) != kTextTargets.end();
}

std::optional<std::string> text_of(const PasteboardItem& item) {
  for (auto name : kTextTargets) {
    for (const auto& entry : item) {
      if (entry.type == name) return entry.data;
    }
  }
  return std::nullopt;
}

// Waits until fd is readable or the deadline passes.
bool wait_readable(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50))) >= 0;
}

}  // namespace

struct X11Pasteboard::Impl {
  // The selection thread's connection and our owner window on it.
  DisplayPtr serve;
  Window owner_window = 0;
  int fixes_event_base = 0;
  // The connection that reads the clipboard, with its requestor window.
  DisplayPtr request;
  Window requestor_window = 0;
  std::mutex request_mutex;

  Atom clipboard = 0;
  Atom targets = 0;
  Atom incr = 0;
  Atom utf8 = 0;
  Atom transfer = 0;  // the property conversions are delivered in

  std::mutex state_mutex;  // guards items, owned
  std::vector<PasteboardItem> items;
  bool owned = false;
  std::atomic<std::int64_t> count{1};

  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread thread;
  bool available = false;

  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      poke();
      thread.join();
    }
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }

  void poke() {
    char byte = 1;
    (void)!write(wake[1], &byte, 1);
  }

  Atom atom(Display* d, std::string_view name) {
    return XInternAtom(d, std::string(name).c_str(), False);
  }

  std::string atom_name(Display* d, Atom a) {
    char* name = XGetAtomName(d, a);
    std::string text = name ? name : "";
    if (name) XFree(name);
    return text;
  }

  // --- serving ------------------------------------------------------------

  void serve_loop() {
    Display* d = serve.get();
    const int fd = ConnectionNumber(d);
    while (!stopping) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wake[0], drain, sizeof drain) > 0) {
        }
      }
    }
  }

  void handle(XEvent& event) {
    if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == SelectionClear) {
      // A clear can arrive after we took the clipboard back; only a loss that
      // still holds counts.
      if (XGetSelectionOwner(serve.get(), clipboard) == owner_window) return;
      std::lock_guard lock(state_mutex);
      owned = false;
      items.clear();
    } else if (event.type == fixes_event_base + XFixesSelectionNotify) {
      auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
      // Our own clears were counted when they happened.
      if (notify.owner != owner_window) ++count;
    }
  }

  void answer(const XSelectionRequestEvent& request_event) {
    Display* d = serve.get();
    Atom property = request_event.property != None ? request_event.property : request_event.target;
    bool served = false;
    {
      std::lock_guard lock(state_mutex);
      if (owned && !items.empty()) {
        const PasteboardItem& item = items.front();
        if (request_event.target == targets) {
          std::vector<Atom> list{targets};
          for (const auto& entry : item) list.push_back(atom(d, entry.type));
          if (text_of(item)) {
            for (auto name : kTextTargets) {
              Atom a = atom(d, name);
              if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
            }
          }
          XChangeProperty(d, request_event.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list.data()),
                          static_cast<int>(list.size()));
          served = true;
        } else {
          const std::string name = atom_name(d, request_event.target);
          std::optional<std::string> data;
          for (const auto& entry : item) {
            if (entry.type == name) {
              data = entry.data;
              break;
            }
          }
          if (!data && is_text_target(name)) data = text_of(item);
          const long limit = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d)
                                                            : XMaxRequestSize(d);
          if (data && static_cast<long>(data->size()) < (limit - 64) * 4) {
            Atom type = name == "TEXT" ? utf8 : request_event.target;
            XChangeProperty(d, request_event.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data->data()),
                            static_cast<int>(data->size()));
            served = true;
          }
        }
      }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = request_event.requestor;
    reply.xselection.selection = request_event.selection;
    reply.xselection.target = request_event.target;
    reply.xselection.property = served ? property : None;
    reply.xselection.time = request_event.time;
    XSendEvent(d, request_event.requestor, False, NoEventMask, &reply);
    XFlush(d);
  }

  // --- reading ------------------------------------------------------------

  bool we_own_clipboard() {
    return XGetSelectionOwner(request.get(), clipboard) == owner_window;
  }

  bool owner_exists() { return XGetSelectionOwner(request.get(), clipboard) != None; }

  // Reads and deletes the transfer property; none when it is missing.
  std::optional<std::pair<Atom, std::string>> take_property() {
    Display* d = request.get();
    std::string data;
    Atom type = None;
    long offset = 0;
    for (;;) {
      Atom actual = None;
      int format = 0;
      unsigned long count_items = 0, after = 0;
      unsigned char* bytes = nullptr;
      if (XGetWindowProperty(d, requestor_window, transfer, offset, 1 << 20, False,
                             AnyPropertyType, &actual, &format, &count_items, &after,
                             &bytes) != Success) {
        return std::nullopt;
      }
      if (actual == None) {
        if (bytes) XFree(bytes);
        return std::nullopt;
      }
      type = actual;
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      if (bytes) {
        data.append(reinterpret_cast<const char*>(bytes), count_items * unit);
        XFree(bytes);
      }
      if (after == 0) break;
      offset += static_cast<long>(count_items * static_cast<unsigned long>(format) / 32);
    }
    XDeleteProperty(d, requestor_window, transfer);
    XFlush(d);
    return std::make_pair(type, std::move(data));
  }

  bool wait_for(int type, XEvent& event, Clock::time_point deadline) {
    Display* d = request.get();
    for (;;) {
      if (XCheckTypedWindowEvent(d, requestor_window, type, &event)) return true;
      if (Clock::now() >= deadline) return false;
      wait_readable(ConnectionNumber(d), deadline);
      XPending(d);
    }
  }

  // Asks the clipboard's owner for the target; none when it refuses, does
  // not answer in time, or there is no owner.
  std::optional<std::pair<Atom, std::string>> convert(Atom target) {
    Display* d = request.get();
    XDeleteProperty(d, requestor_window, transfer);
    XConvertSelection(d, clipboard, target, transfer, requestor_window, CurrentTime);
    XFlush(d);
    auto deadline = Clock::now() + kConversionTimeout;
    XEvent event;
    if (!wait_for(SelectionNotify, event, deadline)) return std::nullopt;
    if (event.xselection.property == None) return std::nullopt;
    auto first = take_property();
    if (!first || first->first != incr) return first;
    // Large data comes in pieces: each new value of the property is the next
    // piece, and an empty one ends the transfer.
    std::string data;
    Atom type = None;
    for (;;) {
      deadline = Clock::now() + kConversionTimeout;
      XEvent change;
      do {
        if (!wait_for(PropertyNotify, change, deadline)) return std::nullopt;
      } while (change.xproperty.atom != transfer || change.xproperty.state != PropertyNewValue);
      auto piece = take_property();
      if (!piece) return std::nullopt;
      if (piece->second.empty()) break;
      type = piece->first;
      data += piece->second;
    }
    return std::make_pair(type, std::move(data));
  }

  std::vector<std::string> foreign_types() {
    auto list = convert(targets);
    std::vector<std::string> names;
    if (!list || list->second.size() % sizeof(long) != 0) return names;
    const std::size_t n = list->second.size() / sizeof(long);
    for (std::size_t i = 0; i < n; ++i) {
      long value = 0;
      std::memcpy(&value, list->second.data() + i * sizeof(long), sizeof(long));
      auto name = atom_name(request.get(), static_cast<Atom>(value));
      if (name.empty()) continue;
      if (std::find(kMetaTargets.begin(), kMetaTargets.end(), name) != kMetaTargets.end()) continue;
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(std::move(name));
    }
    return names;
  }
};

X11Pasteboard::X11Pasteboard(const char* display) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  p.serve = open_display(display);
  p.request = open_display(display);
  if (!p.serve || !p.request) return;
  int error_base = 0;
  if (!XFixesQueryExtension(p.serve.get(), &p.fixes_event_base, &error_base)) return;
  if (pipe2(p.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;

  Display* s = p.serve.get();
  p.owner_window = XCreateSimpleWindow(s, DefaultRootWindow(s), -10, -10, 1, 1, 0, 0, 0);
  p.clipboard = p.atom(s, "CLIPBOARD");
  XFixesSelectSelectionInput(s, p.owner_window, p.clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(s, False);

  Display* r = p.request.get();
  p.requestor_window = XCreateSimpleWindow(r, DefaultRootWindow(r), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(r, p.requestor_window, PropertyChangeMask);
  p.targets = p.atom(r, "TARGETS");
  p.incr = p.atom(r, "INCR");
  p.utf8 = p.atom(r, "UTF8_STRING");
  p.transfer = p.atom(r, "KIVO_CLIPBOARD_TRANSFER");
  XSync(r, False);

  p.thread = std::thread([&p] { p.serve_loop(); });
  p.available = true;
}

X11Pasteboard::~X11Pasteboard() = default;

bool X11Pasteboard::is_available() { return impl_->available; }

std::int64_t X11Pasteboard::change_count() { return impl_->count.load(); }

std::int64_t X11Pasteboard::clear_contents() {
  Impl& p = *impl_;
  if (!p.available) return p.count.load();
  {
    std::lock_guard lock(p.state_mutex);
    p.items.clear();
    p.owned = true;
    XSetSelectionOwner(p.serve.get(), p.clipboard, p.owner_window, CurrentTime);
    // Processed by the server before the ownership check below asks.
    XSync(p.serve.get(), False);
  }
  p.poke();
  {
    std::lock_guard lock(p.request_mutex);
    if (!p.we_own_clipboard()) {
      std::lock_guard state(p.state_mutex);
      p.owned = false;
    }
  }
  return ++p.count;
}

std::vector<std::vector<std::string>> X11Pasteboard::item_types() {
  Impl& p = *impl_;
  std::vector<std::vector<std::string>> result;
  if (!p.available) return result;
  std::lock_guard lock(p.request_mutex);
  if (p.we_own_clipboard()) {
    std::lock_guard state(p.state_mutex);
    for (const auto& item : p.items) {
      auto& types = result.emplace_back();
      for (const auto& entry : item) types.push_back(entry.type);
    }
    return result;
  }
  if (!p.owner_exists()) return result;
  result.push_back(p.foreign_types());
  return result;
}

std::optional<std::string> X11Pasteboard::data_for_type(std::size_t item, std::string_view type) {
  Impl& p = *impl_;
  if (!p.available) return std::nullopt;
  std::lock_guard lock(p.request_mutex);
  if (p.we_own_clipboard()) {
    std::lock_guard state(p.state_mutex);
    if (item >= p.items.size()) return std::nullopt;
    for (const auto& entry : p.items[item]) {
      if (entry.type == type) return entry.data;
    }
    return std::nullopt;
  }
  if (item != 0) return std::nullopt;
  auto converted = p.convert(p.atom(p.request.get(), type));
  if (!converted) return std::nullopt;
  return std::move(converted->second);
}

std::optional<std::string> X11Pasteboard::read_string() {
  Impl& p = *impl_;
  if (!p.available) return std::nullopt;
  std::lock_guard lock(p.request_mutex);
  if (p.we_own_clipboard()) {
    std::lock_guard state(p.state_mutex);
    for (const auto& item : p.items) {
      if (auto text = text_of(item)) return text;
    }
    return std::nullopt;
  }
  if (!p.owner_exists()) return std::nullopt;
  for (auto name : {std::string_view("UTF8_STRING"), std::string_view("text/plain;charset=utf-8")}) {
    if (auto converted = p.convert(p.atom(p.request.get(), name))) return std::move(converted->second);
  }
  return std::nullopt;
}

bool X11Pasteboard::write_items(const std::vector<PasteboardItem>& items) {
  Impl& p = *impl_;
  std::lock_guard lock(p.state_mutex);
  if (!p.available || !p.owned) return false;
  p.items.insert(p.items.end(), items.begin(), items.end());
  return true;
}

bool X11Pasteboard::write_string(std::string_view text) {
  return write_items({PasteboardItem{PasteboardEntry{std::string(kX11TextType), std::string(text)}}});
}

}  // namespace kivo::platform
