#pragma once
// A selection owner written with bare Xlib for the tests: it owns a selection
// on a connection of its own and answers each request as the test says,
// including answers no well-behaved client would give.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kivo::platform::testing {

// The atom's name; empty when it is none.
inline std::string atom_name(Display* d, Atom atom) {
  char* raw = atom == None ? nullptr : XGetAtomName(d, atom);
  std::string name = raw ? raw : "";
  if (raw) XFree(raw);
  return name;
}

// Returned by an Answer to send no reply at all.
inline constexpr Atom kStaySilent = ~0ul;

class RawSelectionOwner {
 public:
  // Gives the property to answer with (None refuses); may write it first.
  using Answer = std::function<Atom(Display*, const XSelectionRequestEvent&)>;

  RawSelectionOwner(const char* selection, Answer answer) : answer_(std::move(answer)) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(display_, selection, False);
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~RawSelectionOwner() {
    if (!display_) return;
    stop_ = true;
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  RawSelectionOwner(const RawSelectionOwner&) = delete;
  RawSelectionOwner& operator=(const RawSelectionOwner&) = delete;

  bool ok() const { return display_ != nullptr; }
  Window window() const { return window_; }

  // Takes the selection again with its window, as a new copy does, and returns once the server
  // has made it the owner. From any thread but the owner's own.
  void take_again() {
    const int asked = ++takes_asked_;
    while (takes_done_.load() < asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Writes 8-bit data of the target's type and answers with it.
  static Atom reply_bytes(Display* d, const XSelectionRequestEvent& r, const std::string& bytes) {
    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return r.property;
  }
  // Writes a TARGETS list of raw atom values, real or not.
  static Atom reply_atoms(Display* d, const XSelectionRequestEvent& r, const std::vector<long>& atoms) {
    XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    return r.property;
  }

 private:
  void loop() {
    while (!stop_) {
      if (const int asked = takes_asked_.load(); takes_done_.load() < asked) {
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        XSync(display_, False);
        takes_done_ = asked;
      }
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        const auto& r = event.xselectionrequest;
        Atom property = answer_(display_, r);
        if (property == kStaySilent) continue;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.property = property;
        reply.xselection.time = r.time;
        XSendEvent(display_, r.requestor, False, NoEventMask, &reply);
        XFlush(display_);
      }
      pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
      poll(&pfd, 1, 20);
    }
  }

  Answer answer_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom selection_ = None;
  std::atomic<bool> stop_{false};
  std::atomic<int> takes_asked_{0};
  std::atomic<int> takes_done_{0};
  std::thread thread_;
};

// The answer of an application whose selection is `text`: UTF8_STRING alone, listed by TARGETS.
inline RawSelectionOwner::Answer offering_text(std::string text) {
  return [text = std::move(text)](Display* d, const XSelectionRequestEvent& r) {
    const std::string target = atom_name(d, r.target);
    if (target == "TARGETS") {
      return RawSelectionOwner::reply_atoms(
          d, r, {static_cast<long>(r.target), static_cast<long>(XInternAtom(d, "UTF8_STRING", False))});
    }
    if (target == "UTF8_STRING") return RawSelectionOwner::reply_bytes(d, r, text);
    return Atom{None};
  };
}

// An owner that offers only an X pixmap, as older X image programs copy: the picture lives in
// its owner (here its window stands for it, which is drawable too), and no copy of the clipboard
// can keep it.
inline RawSelectionOwner::Answer offering_only_a_pixmap() {
  return [](Display* d, const XSelectionRequestEvent& r) -> Atom {
    const std::string target = atom_name(d, r.target);
    const auto atom = [d](const char* name) { return static_cast<long>(XInternAtom(d, name, False)); };
    if (target == "TARGETS") {
      return RawSelectionOwner::reply_atoms(d, r, {atom("TARGETS"), atom("TIMESTAMP"), atom("PIXMAP")});
    }
    if (target == "TIMESTAMP") {
      const long time = 1;
      XChangeProperty(d, r.requestor, r.property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return r.property;
    }
    if (target != "PIXMAP") return None;
    const long pixmap = static_cast<long>(r.owner);
    XChangeProperty(d, r.requestor, r.property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    return r.property;
  };
}

}  // namespace kivo::platform::testing
