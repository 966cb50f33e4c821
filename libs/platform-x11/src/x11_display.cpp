#include "x11_display.hpp"

#include <mutex>

namespace kivo::platform {

DisplayPtr open_display(const char* name) {
  static std::once_flag threads_initialised;
  std::call_once(threads_initialised, [] { XInitThreads(); });
  return DisplayPtr(XOpenDisplay(name));
}

}  // namespace kivo::platform
