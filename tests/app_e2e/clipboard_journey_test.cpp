// The journey of a stalled clipboard: another program owns CLIPBOARD and stops answering (as a
// stopped process would) while kivo's selection capture asks it for its data, holding the
// pasteboard. Meanwhile the user copies from a page and the pages go on asking kivo things:
// they are answered at once; the copy waits its turn and lands once the capture is over.

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journey.hpp"
// Last: Xlib's macros (None, Bool, Status...) would clash with the test framework's names.
#include "x11/x11_raw_owner.hpp"
#undef Bool
#undef Status

namespace kivo::journeys {
namespace {

using platform::testing::RawSelectionOwner;

// A CLIPBOARD owner that lists many types at once and then leaves every request for their data
// unanswered until release(), after which it refuses each at once.
class StallingOwner {
 public:
  StallingOwner()
      : owner_("CLIPBOARD", [this](Display* d, const XSelectionRequestEvent& r) -> Atom {
          if (r.target == XInternAtom(d, "TARGETS", False)) {
            std::vector<long> offered = {static_cast<long>(r.target),
                                         static_cast<long>(XInternAtom(d, "UTF8_STRING", False))};
            for (int i = 0; i < 30; ++i) {
              const std::string type = "application/x-kivo-slow-" + std::to_string(i);
              offered.push_back(static_cast<long>(XInternAtom(d, type.c_str(), False)));
            }
            return RawSelectionOwner::reply_atoms(d, r, offered);
          }
          asked_ = true;
          return released_ ? 0 : platform::testing::kStaySilent;  // 0: refused
        }) {}

  bool owns() const { return owner_.ok(); }
  // A request for data has come: whoever asked is waiting on this owner now.
  bool asked_for_data() const { return asked_; }
  void release() { released_ = true; }

 private:
  std::atomic<bool> asked_{false};
  std::atomic<bool> released_{false};
  RawSelectionOwner owner_;  // last: its thread calls the answer above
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
