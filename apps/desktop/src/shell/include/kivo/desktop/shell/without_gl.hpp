#pragma once
// Setting up GTK and the web context without GL. The shell never draws with GL (its pages are
// drawn without WebKit's GPU compositor), yet GTK probes GLX when it opens the display and the
// web context opens an EGL display, and each loads the system's GL driver: with a software one,
// LLVM, about 15 MB, and for the EGL display about a quarter of a second of the start.

#include <optional>
#include <string>

namespace kivo::desktop {

// While it lives, GTK opens its display without GL and the EGL library of this process finds no
// driver, which it remembers for the life of the process. Make it first thing in main, before
// any thread starts (it changes the environment), and end it once gtk_init and the Shell's
// constructor have returned, before the first window: the web and network processes inherit
// the environment of their start, and the web process draws with EGL.
class WithoutGl {
 public:
  WithoutGl();
  ~WithoutGl();
  WithoutGl(const WithoutGl&) = delete;
  WithoutGl& operator=(const WithoutGl&) = delete;

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;  // none: it was not set
    bool changed = false;
  };
  Saved gdk_{"GDK_GL", std::nullopt};
  Saved egl_{"__EGL_VENDOR_LIBRARY_FILENAMES", std::nullopt};
};

}  // namespace kivo::desktop
