#pragma once
// The desktop services of the running program: the libs/platform interfaces over X11, the
// Secret Service and the system clock. Built once in main, after GTK has opened the display,
// and kept until the program ends.

#include <memory>

#include "kivo/desktop/app/handle.hpp"

namespace kivo::desktop {

class X11DesktopServices {
 public:
  X11DesktopServices();
  ~X11DesktopServices();
  X11DesktopServices(const X11DesktopServices&) = delete;
  X11DesktopServices& operator=(const X11DesktopServices&) = delete;

  // The services as the handle takes them; they point into this object.
  std::shared_ptr<const DesktopServices> services() const { return services_; }

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
  std::shared_ptr<const DesktopServices> services_;
};

}  // namespace kivo::desktop
