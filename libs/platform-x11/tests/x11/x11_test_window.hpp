#pragma once
// A small top-level window on its own connection, for the X11 tests.

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace kivo::platform::testing {

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class TestWindow {
 public:
  TestWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (event.type != MapNotify);
  }
  ~TestWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window window() const { return window_; }

  void select(long mask) {
    XSelectInput(display_, window_, StructureNotifyMask | mask);
    XSync(display_, False);
  }

  // Gives the window the keyboard focus and waits until the server agrees (the window manager
  // may take a while on a loaded machine to show the window, and until then it takes no focus).
  bool focus() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XSync(display_, False);
      Window focused = 0;
      int revert = 0;
      XGetInputFocus(display_, &focused, &revert);
      if (focused == window_) return true;
      sleep_ms(10);
    }
    return false;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

}  // namespace kivo::platform::testing
