// WithoutGl: the environment that keeps GL out of this process while GTK and the web context
// are set up, and the environment as it was for everything after.

#include "kivo/desktop/shell/without_gl.hpp"

#include <cstdlib>

namespace kivo::desktop {
namespace {

std::optional<std::string> current(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

WithoutGl::WithoutGl() {
  // GTK's own switch, read once when it opens the display. A user's own setting stays.
  gdk_.value = current(gdk_.name);
  if (!gdk_.value) gdk_.changed = setenv(gdk_.name, "disable", 1) == 0;
  // The EGL library reads its list of drivers once, at the first EGL call: a list that names
  // none leaves this process without EGL, and WebKit then draws its views without it.
  egl_.value = current(egl_.name);
  egl_.changed = setenv(egl_.name, "/dev/null", 1) == 0;
}

WithoutGl::~WithoutGl() {
  // Threads run by now: only unset, or set a name that is set, which changes the environment in
  // place without moving it under a thread that reads it.
  for (Saved* saved : {&gdk_, &egl_}) {
    if (!saved->changed) continue;
    if (saved->value) setenv(saved->name, saved->value->c_str(), 1);
    else unsetenv(saved->name);
  }
}

}  // namespace kivo::desktop
