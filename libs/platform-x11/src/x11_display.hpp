#pragma once
// A display connection that closes itself.

#include <X11/Xlib.h>

#include <memory>

namespace kivo::platform {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection (DISPLAY when name is null); null when it cannot. Makes
// Xlib safe for use from several threads first. Protocol errors on the
// connection are recorded rather than fatal (x11_errors.hpp).
DisplayPtr open_display(const char* name = nullptr);

}  // namespace kivo::platform
