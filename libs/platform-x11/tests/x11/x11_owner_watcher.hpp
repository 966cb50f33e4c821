#pragma once
// A watcher of the CLIPBOARD's owner changes, as clipboard managers and browsers follow them
// (XFixes selection notices), on a connection of its own.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <vector>

namespace kivo::platform::testing {

class OwnerChangeWatcher {
 public:
  OwnerChangeWatcher() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    int error_base = 0;
    if (!XFixesQueryExtension(display_, &event_base_, &error_base)) {
      XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    marker_ = XInternAtom(display_, "KIVO_TEST_WATCH_MARKER", False);
    for (Atom selection : {clipboard_, marker_})
      XFixesSelectSelectionInput(display_, window_, selection, XFixesSetSelectionOwnerNotifyMask);
    XSync(display_, False);
  }
  ~OwnerChangeWatcher() {
    if (display_) XCloseDisplay(display_);
  }
  OwnerChangeWatcher(const OwnerChangeWatcher&) = delete;
  OwnerChangeWatcher& operator=(const OwnerChangeWatcher&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The CLIPBOARD's owner now, as the server says.
  Window owner() { return XGetSelectionOwner(display_, clipboard_); }

  // The owners the CLIPBOARD was given to, as told, since the last call: every change the server
  // made before this call. A change of a selection of the watcher's own, told after them, marks
  // where they end.
  std::vector<Window> changes() {
    std::vector<Window> owners;
    XSetSelectionOwner(display_, marker_, window_, CurrentTime);
    XFlush(display_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base_ + XFixesSelectionNotify) continue;
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notice.selection == marker_) return owners;
        if (notice.selection == clipboard_) owners.push_back(notice.owner);
      }
      pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
      poll(&pfd, 1, 20);
    }
    owners.push_back(~Window{0});  // the marker never came
    return owners;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  int event_base_ = 0;
  Atom clipboard_ = None;
  Atom marker_ = None;
};

}  // namespace kivo::platform::testing
