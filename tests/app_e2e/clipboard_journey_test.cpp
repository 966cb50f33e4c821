// The journey of a stalled clipboard: another program owns CLIPBOARD and stops answering (as a
// stopped process would) while kivo's selection capture asks it for its data, holding the
// pasteboard. Meanwhile the user copies from a page and the pages go on asking kivo things:
// they are answered at once; the copy waits its turn and lands once the capture is over.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "journey.hpp"

namespace kivo::journeys {
namespace {

// A CLIPBOARD owner that lists many types at once and then leaves every request for their data
// unanswered until release(), after which it refuses each at once. Its X connection is its
// thread's alone.
class StallingOwner {
 public:
  StallingOwner() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    offered_.push_back(targets_);
    offered_.push_back(XInternAtom(display_, "UTF8_STRING", False));
    for (int i = 0; i < 30; ++i) {
      offered_.push_back(XInternAtom(display_, ("application/x-kivo-slow-" + std::to_string(i)).c_str(), False));
    }
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    owns_ = XGetSelectionOwner(display_, clipboard_) == window_;
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  StallingOwner(const StallingOwner&) = delete;
  StallingOwner& operator=(const StallingOwner&) = delete;

  bool owns() const { return owns_; }
  // A request for data has come: whoever asked is waiting on this owner now.
  bool asked_for_data() const { return asked_; }
  void release() { released_ = true; }

 private:
  void answer(const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  void serve() {
    std::vector<XSelectionRequestEvent> waiting;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      if (released_) {
        for (const auto& r : waiting) answer(r, None);
        waiting.clear();
      }
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& r = event.xselectionrequest;
        if (r.target == targets_) {
          XChangeProperty(display_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(offered_.data()), static_cast<int>(offered_.size()));
          answer(r, r.property);
        } else {
          asked_ = true;
          if (released_) {
            answer(r, None);
          } else {
            waiting.push_back(r);
          }
        }
      }
      poll(&fd, 1, 20);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0;
  Atom targets_ = 0;
  std::vector<Atom> offered_;
  bool owns_ = false;
  std::atomic<bool> asked_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Journey, StalledClipboard) {
  write_settings({});
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  TextApp app;
  ASSERT_TRUE(app.ready());
  // A field with nothing selected: the capture goes by the clipboard.
  sh("xdotool windowactivate --sync " + app.window() + " 2>/dev/null");
  app.command("set view Nothing is selected in here.");
  app.command("focus view");

  StallingOwner owner;
  ASSERT_TRUE(owner.owns()) << "the test could not take CLIPBOARD";
  xdotool("key alt+shift+t");
  // The capture has the pasteboard and waits on the owner, for as long as the owner stalls.
  ASSERT_TRUE(eventually([&] { return owner.asked_for_data(); }, 60s)) << "kivo did not read the clipboard";

  // A copy from a page, then two questions from the same page: one answered on the main
  // thread, one that reads the settings.
  driver().switch_to(handles().at("compose"));
  driver().execute(R"(
    window.__answered = [];
    const note = (name) => () => window.__answered.push(name);
    const failed = (name) => (e) => window.__answered.push(name + " failed: " + e);
    window.__KIVO__.invoke("copy_text", {text: "copied while the clipboard stalled"})
      .then(note("copy_text"), failed("copy_text"));
    window.__KIVO__.invoke("app_version", {}).then(note("app_version"), failed("app_version"));
    window.__KIVO__.invoke("get_settings", {}).then(note("get_settings"), failed("get_settings"));)");
  // Both questions answered while the copy still waits for the pasteboard; the bound only tells
  // an answer from a page left hanging (the owner stalls until the test lets go).
  const json answered = wait_page("compose", "return window.__answered",
                                  [](const json& v) { return v.is_array() && v.size() >= 2; }, 30s);
  owner.release();
  std::vector<std::string> first;
  if (answered.is_array()) {
    for (const auto& name : answered) first.push_back(name.is_string() ? name.get<std::string>() : name.dump());
  }
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"app_version", "get_settings"}))
      << "the pages waited for the clipboard: " << answered;

  // Once the capture is over, the copy lands.
  EXPECT_EQ(wait_page("compose", "return window.__answered.length", [](const json& v) { return v == json(3); }, 60s),
            json(3));
  EXPECT_EQ(wait_page("compose", "return window.__answered[2]", [](const json&) { return true; }), json("copy_text"));
  EXPECT_EQ(clipboard_holding("copied while the clipboard stalled"), "copied while the clipboard stalled");
}

}  // namespace
}  // namespace kivo::journeys
