#pragma once
// AT-SPI for the X11 accessibility: whether the accessibility bus answers, the desktop's
// accessibility switch, and the focused accessible of an application as an accessible element.
// The bus and its calls are in x11_atspi_bus, the search for the focused object in
// x11_atspi_focus, the element in x11_atspi_element with its read (x11_atspi_read) and its
// whole-or-nothing write (x11_atspi_write). An element is asked only on the bus connection it was
// found on: once the bus has been restarted its calls fail.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kivo/platform/accessibility.hpp"

namespace kivo::platform {

// The PRIMARY selection of the focused application, which may stand in for the selection where
// the focused text shows it only in part (x11_atspi_read.hpp says where).
using SelectionFallback = std::function<std::optional<std::string>()>;

// Whether AT-SPI is reachable. The connection is made once and kept, and only when a session or
// accessibility bus is known, so that no bus is ever launched on our behalf. A failed attempt is
// made again once `retry_interval` has passed: at login the accessibility bus may come up after
// us. A connection the bus closed (it was restarted) is made anew the same way. `timeout` is how
// long one call may wait for an application's answer.
bool atspi_available(std::chrono::milliseconds timeout, std::chrono::milliseconds retry_interval);

// The desktop's accessibility switch: IsEnabled of org.a11y.Status, which the session's
// accessibility bus launcher keeps. Browsers, Qt and Electron applications show their text on
// the accessibility bus only while it is on (read when they start). None when there is no
// launcher to ask.
std::optional<bool> accessibility_switch();
// Sets the switch; false when there is no launcher or it refused.
bool set_accessibility_switch(bool on);

// How a search for the focused accessible ended without one.
enum class FocusSearchEnd {
  Found,
  NotShown,  // AT-SPI is unavailable, the application is not on it, or nothing in it is focused
  TimedOut   // the time ran out before the search could tell
};

// The focused accessible of the application with the pid: where one focused
// object holds another inside it, the innermost that is a text. None when
// AT-SPI is unavailable, the application is not on the desktop, nothing in it
// has the focus, or finding it takes longer than `search_limit` in all
// (`end` tells which). `terminal` is set when any of the focused objects is a
// terminal.
std::unique_ptr<AccessibleElement> atspi_focused_element(std::int64_t pid, SelectionFallback fallback,
                                                         std::chrono::milliseconds search_limit,
                                                         bool* terminal = nullptr, FocusSearchEnd* end = nullptr);

}  // namespace kivo::platform
