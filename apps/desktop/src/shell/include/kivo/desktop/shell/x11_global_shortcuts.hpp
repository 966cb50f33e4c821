#pragma once
// The global-shortcut facility on X11: passive key grabs on the root window of GDK's own display
// connection, each for every combination of Caps Lock, Num Lock and Scroll Lock (their bits read
// from the modifier map), keys found by their XKB names so a shortcut stays on its physical key
// whatever the layout. A combination another client holds fails its registration (the X server's
// BadAccess, caught with a sync); one we hold already for another row is refused, since X would
// silently keep one grab for both. Presses and releases reach the handlers from GDK's event
// filter on the main thread; a held key repeats its press without releases in between.
//
// Main thread only; build after gtk_init. Ended off the main thread, it touches nothing of GDK
// and keeps its grabs and filter until the process ends.

#include <functional>
#include <memory>
#include <string>

#include "kivo/desktop/hotkeys/hotkeys.hpp"

namespace kivo::desktop {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts();
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  kivo::Result<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                    std::function<void(KeyState)> handler) override;
  kivo::Result<void, std::string> unregister_all() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::desktop
