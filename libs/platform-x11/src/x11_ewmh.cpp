// The focused application through the window manager's EWMH properties.

#include "x11_ewmh.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <cstring>
#include <vector>

#include "x11_errors.hpp"

namespace kivo::platform {

namespace {

// Reads window properties set by the window manager and by programs, to find the active window, a
// window's process and its name, and sends the window manager an activation request. The public
// functions rest on small readers that turn a missing, mistyped or failed property into an empty
// result, so each caller can go on to its next source. No state is kept between calls: every
// answer is fetched anew from the server over the caller's connection.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// The property's 32-bit items (as longs); empty when missing, of another
// format, or the window is gone.
std::vector<long> long_property(Display* d, Window window, Atom property, Atom type) {
  std::vector<long> values;
  XErrorScope scope(d);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length limit counts 32-bit units, so up to 262144 bytes are read. A property of another
  // type comes back as Success with no items, which leaves the result empty.
  if (XGetWindowProperty(d, window, property, 0, 1 << 16, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    values.resize(count);
    // Xlib hands out format 32 items as C longs, eight bytes each on 64-bit Linux, so the copy is
    // sized by long and not by four bytes.
    std::memcpy(values.data(), data, count * sizeof(long));
  }
  if (data) XFree(data);
  if (scope.first_error()) values.clear();
  return values;
}

std::optional<std::string> utf8_property(Display* d, Window window, Atom property) {
  XErrorScope scope(d);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  if (XGetWindowProperty(d, window, property, 0, 1 << 16, False, atom(d, "UTF8_STRING"), &actual,
                         &format, &count, &after, &data) == Success &&
      data && format == 8 && count > 0) {
    text.emplace(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  if (scope.first_error()) return std::nullopt;
  return text;
}

// Asks the server which process is behind the client that owns the window, so it works for
// programs that set no property. Ids that are not positive are skipped.
std::optional<std::int64_t> pid_from_x_resource(Display* d, Window window) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XErrorScope scope(d);
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::optional<std::int64_t> pid;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i) {
      if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
      const pid_t value = XResGetClientPid(&values[i]);
      if (value > 0) pid = value;
    }
    XResClientIdsDestroy(count, values);
  }
  if (scope.first_error()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<Window> active_window(Display* d) {
  auto values = long_property(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // A present property holding 0 means that no window is active.
  if (values.empty() || values[0] == 0) return std::nullopt;
  return static_cast<Window>(values[0]);
}

std::optional<std::int64_t> window_pid(Display* d, Window window) {
  auto values = long_property(d, window, atom(d, "_NET_WM_PID"), XA_CARDINAL);
  if (!values.empty() && values[0] > 0) return values[0];
  return pid_from_x_resource(d, window);
}

std::optional<std::string> window_class(Display* d, Window window) {
  XErrorScope scope(d);
  XClassHint hint{nullptr, nullptr};
  std::optional<std::string> name;
  if (XGetClassHint(d, window, &hint)) {
    if (hint.res_class && *hint.res_class) name = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (scope.first_error()) return std::nullopt;
  return name;
}

std::optional<std::string> window_app_name(Display* d, Window window) {
  if (auto name = window_class(d, window)) return name;
  return utf8_property(d, window, atom(d, "_NET_WM_NAME"));
}

std::optional<Window> topmost_window_of(Display* d, std::int64_t pid) {
  const Window root = DefaultRootWindow(d);
  auto windows = long_property(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  // This list is in mapping order, oldest first, so with it the search below prefers the most
  // recently mapped window.
  if (windows.empty()) windows = long_property(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
  // Bottom to top: the last match is the topmost.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const auto window = static_cast<Window>(*it);
    // A window whose process is unknown yields an empty optional, which never equals a pid, so it
    // is passed over.
    if (window_pid(d, window) == pid) return window;
  }
  return std::nullopt;
}

bool request_activation(Display* d, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a pager, which the window manager obeys
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  XErrorScope scope(d);
  // Sent to the root window with these two masks, the event reaches the window manager, which
  // listens there for them.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // True means only that no X error came back; the window manager may still ignore the request.
  return !scope.sync();
}

}  // namespace kivo::platform
