#pragma once
// A browser as kivo meets it on a desktop without a screen reader's set-up: a window of the
// browser's class that shows no text on the accessibility bus, whose selection is on PRIMARY and
// whose copy chord copies that selection. It never fetches a paste: a replacement into it waits
// for the paste until it gives up.

#include <atomic>
#include <string>
#include <thread>

#include "x11/x11_raw_owner.hpp"
#include "x11/x11_test_window.hpp"
// (After the other headers: X's macros would rename what they declare.)
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace kivo::journeys {

class BrowserStandIn {
 public:
  explicit BrowserStandIn(const std::string& selected)
      : primary_("PRIMARY", platform::testing::offering_text(selected)),
        copy_("CLIPBOARD", platform::testing::offering_text(selected)) {
    if (!window_.ok()) return;
    XClassHint hint{const_cast<char*>("chromium"), const_cast<char*>("Chromium")};
    XSetClassHint(window_.display(), window_.window(), &hint);
    window_.select(KeyPressMask);
    copy_key_ = XKeysymToKeycode(window_.display(), XK_c);
    thread_ = std::thread([this] { serve(); });
  }
  ~BrowserStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  bool ok() const { return window_.ok() && primary_.ok() && copy_.ok(); }
  Window window() const { return window_.window(); }

 private:
  // Ctrl+C takes the clipboard with the selection, as the browser's copy does.
  void serve() {
    Display* d = window_.display();
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == KeyPress && event.xkey.keycode == copy_key_ && (event.xkey.state & ControlMask)) {
          copy_.take_again();
        }
      }
      platform::testing::sleep_ms(5);
    }
  }

  platform::testing::TestWindow window_;
  platform::testing::RawSelectionOwner primary_;
  platform::testing::RawSelectionOwner copy_;
  KeyCode copy_key_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kivo::journeys
