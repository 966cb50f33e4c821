#pragma once
// The focused application as the window manager tells it (EWMH): the active
// window, the process behind a window, the application's name, and asking the
// window manager to bring an application's window to the front.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::platform {

// The window manager's active window; none when it names none (or is gone).
std::optional<Window> active_window(Display* display);

// The process owning the window: _NET_WM_PID, else the X-Resource extension's
// answer for the client that created it. None when neither knows.
std::optional<std::int64_t> window_pid(Display* display, Window window);

// The WM_CLASS class of the window (stable, unlike a title), else its
// _NET_WM_NAME; none when it has neither.
std::optional<std::string> window_app_name(Display* display, Window window);
// The WM_CLASS class alone.
std::optional<std::string> window_class(Display* display, Window window);

// The topmost client window of the process, by the window manager's stacking
// order; none when the process has no managed window.
std::optional<Window> topmost_window_of(Display* display, std::int64_t pid);

// Asks the window manager to activate the window, as a pager would; false
// when the request could not be sent.
bool request_activation(Display* display, Window window);

}  // namespace kivo::platform
