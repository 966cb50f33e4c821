#include "x11_display.hpp"

#include <mutex>

#include "x11_errors.hpp"

namespace kivo::platform {

void DisplayCloser::operator()(Display* display) const {
  // Forgotten first: the address may serve a new connection once closed.
  forget_connection_errors(display);
  XCloseDisplay(display);
}

DisplayPtr open_display(const char* name) {
  static std::once_flag threads_initialised;
  std::call_once(threads_initialised, [] { XInitThreads(); });
  DisplayPtr display(XOpenDisplay(name));
  if (display) trap_connection_errors(display.get());
  return display;
}

}  // namespace kivo::platform
