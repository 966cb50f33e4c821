// Recording X protocol errors per connection instead of ending the process.

#include "x11_errors.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

// After the standard headers: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace kivo::platform {

namespace {

// Enough for every error of one scope; older ones nobody asked about go first.
constexpr std::size_t kKeptErrors = 64;

struct Registry {
  std::mutex mutex;
  std::map<Display*, std::deque<XProtocolError>> errors;
};

Registry& registry() {
  static auto* instance = new Registry;  // never destroyed: Xlib may call in at exit
  return *instance;
}

// Called by Xlib, with the connection locked, for every error on a trapped
// connection; false keeps the error from the process-wide handler.
Bool record_error(Display* display, XErrorEvent* event, xError* /*wire*/) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.errors.find(display);
  if (found == r.errors.end()) return False;
  auto& list = found->second;
  if (list.size() == kKeptErrors) list.pop_front();
  list.push_back(XProtocolError{event->serial, event->error_code, event->request_code,
                                event->resourceid});
  return False;
}

}  // namespace

void trap_connection_errors(Display* display) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.errors.try_emplace(display);
  }
  // Core errors and every extension's errors alike.
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
}

void forget_connection_errors(Display* display) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.errors.erase(display);
}

XErrorScope::XErrorScope(Display* display)
    : display_(display), first_serial_(NextRequest(display)) {}

std::optional<XProtocolError> XErrorScope::sync() {
  XSync(display_, False);
  return first_error();
}

std::optional<XProtocolError> XErrorScope::first_error() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.errors.find(display_);
  if (found == r.errors.end()) return std::nullopt;
  auto& list = found->second;
  std::optional<XProtocolError> first;
  auto ours = [this](const XProtocolError& e) { return e.serial >= first_serial_; };
  for (const auto& e : list) {
    if (ours(e)) {
      first = e;
      break;
    }
  }
  list.erase(std::remove_if(list.begin(), list.end(), ours), list.end());
  return first;
}

std::string describe_x_error(Display* display, const XProtocolError& error) {
  char text[256] = {};
  XGetErrorText(display, error.error_code, text, sizeof text);
  return std::string(text) + " (request " + std::to_string(error.request_code) + ")";
}

}  // namespace kivo::platform
