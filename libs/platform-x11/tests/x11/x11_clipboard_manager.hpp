#pragma once
// A minimal clipboard manager for the tests: on SAVE_TARGETS it copies every listed target of
// the clipboard into a pasteboard of its own, which then owns the clipboard, as managers that
// keep the clipboard after its owner quits do.

#include <atomic>
#include <chrono>
#include <string>

#include "kivo/platform/x11_pasteboard.hpp"
#include "x11_raw_owner.hpp"

namespace kivo::platform::testing {

class StandInClipboardManager {
 public:
  StandInClipboardManager()
      : store_(nullptr, limits()),
        owner_("CLIPBOARD_MANAGER", [this](Display* d, const XSelectionRequestEvent& r) {
          char* raw = XGetAtomName(d, r.target);
          const std::string target = raw ? raw : "";
          if (raw) XFree(raw);
          if (target != "SAVE_TARGETS") return Atom{None};
          saved_ = snapshot_pasteboard(store_);
          (void)store_.replace_contents(saved_.items);
          asked_ = true;
          return r.property;
        }) {}
  bool ok() const { return owner_.ok(); }
  // Whether an owner asked it to save the clipboard.
  bool asked() const { return asked_; }

 private:
  // A loaded machine's: copying between two clients can take seconds when they and the X server
  // share two busy cores.
  static X11PasteboardLimits limits() {
    X11PasteboardLimits l;
    l.read_step_timeout = std::chrono::seconds(30);
    l.read_total_timeout = std::chrono::seconds(60);
    l.serve_piece_timeout = std::chrono::seconds(30);
    return l;
  }

  X11Pasteboard store_;
  PasteboardSnapshot saved_;
  std::atomic<bool> asked_{false};
  RawSelectionOwner owner_;  // last: its thread calls the answer above
};

}  // namespace kivo::platform::testing
