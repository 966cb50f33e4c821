// Global shortcuts on the test script's X server: key presses from xdotool (XTest) reach the
// rows' handlers once, with Num Lock or Caps Lock on and while held down; a combination another
// client holds fails for its row alone; unregistering lets the keys go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include "desktop_complete.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/shell/x11_global_shortcuts.hpp"
#include "kivo_process.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using test_support::output_of;

// The default limit is one a loaded two-core machine meets; a state that comes returns at once.
bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Runs xdotool while the main loop keeps serving the grabs.
void xdotool(const std::string& args) {
  std::atomic<bool> done{false};
  std::thread run([&] {
    output_of("xdotool " + args + " 2>/dev/null");
    done = true;
  });
  settle_until([&] { return done.load(); }, 10000ms);
  run.join();
  settle_until([] { return false; }, 150ms);
}

// Keys held down repeat while it lives; the server's setting before it comes back after.
class KeyRepeat {
 public:
  KeyRepeat() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XKeyboardState state{};
    XGetKeyboardControl(display_, &state);
    was_on_ = state.global_auto_repeat == AutoRepeatModeOn;
    XAutoRepeatOn(display_);
    XSync(display_, False);
  }
  ~KeyRepeat() {
    if (!display_) return;
    if (!was_on_) XAutoRepeatOff(display_);
    XCloseDisplay(display_);
  }
  KeyRepeat(const KeyRepeat&) = delete;
  KeyRepeat& operator=(const KeyRepeat&) = delete;

 private:
  Display* display_;
  bool was_on_ = true;
};

class HotkeysX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { have_display_ = std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr); }
  void SetUp() override {
    if (!have_display_) KIVO_SKIP_MISSING() << "no X display (scripts/test.sh starts one)";
    if (output_of("command -v xdotool").empty()) KIVO_SKIP_MISSING() << "xdotool is not installed";
    shortcuts_ = std::make_unique<X11GlobalShortcuts>();
  }
  void TearDown() override {
    if (shortcuts_) (void)shortcuts_->unregister_all();
  }

  // Registers `text` with a handler that counts the presses that count.
  kivo::Result<void, std::string> bind(const std::string& text) {
    auto parsed = parse_shortcut(text);
    if (!parsed) return kivo::unexpected(parsed.error());
    auto held = std::make_shared<bool>(false);
    return shortcuts_->register_shortcut(*parsed, [this, text, held](KeyState state) {
      // The rule of the hotkey rows: a press counts once until the key is released.
      if (state == KeyState::Released) {
        *held = false;
      } else if (!*held) {
        *held = true;
        ++presses_[text];
      }
    });
  }

  static inline bool have_display_ = false;
  std::unique_ptr<X11GlobalShortcuts> shortcuts_;
  std::map<std::string, int> presses_;
};

TEST_F(HotkeysX11, EachRowRunsOnceAlsoWithLocksOnAndWhenHeld) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Ctrl+Alt+K", "ctrl+alt+k"},    {"Alt+Shift+T", "alt+shift+t"}, {"Alt+Cmd+A", "alt+super+a"},
      {"Alt+P", "alt+p"},              {"Alt+Cmd+O", "alt+super+o"},   {"Alt+Shift+O", "alt+shift+o"},
      {"Shift+F6", "shift+F6"},
  };
  for (const auto& [text, keys] : rows) ASSERT_TRUE(bind(text)) << text;
  for (const auto& [text, keys] : rows) {
    xdotool("key " + keys);
    EXPECT_TRUE(settle_until([&] { return presses_[text] == 1; })) << text;
  }
  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    xdotool(std::string("key ") + lock);
    xdotool("key alt+p");
    xdotool(std::string("key ") + lock);
  }
  EXPECT_TRUE(settle_until([&] { return presses_["Alt+P"] == 3; })) << presses_["Alt+P"];

  // Held for a second: the server repeats the press (as a desktop's does; the test server
  // repeats nothing until asked); the row runs once.
  const KeyRepeat repeating;
  xdotool("keydown alt+r sleep 0 keydown alt+p sleep 1 keyup alt+p keyup alt+r");
  EXPECT_TRUE(settle_until([&] { return presses_["Alt+P"] >= 4; })) << presses_["Alt+P"];
  settle_until([] { return false; }, 300ms);  // repeats counted as presses would come now
  EXPECT_EQ(presses_["Alt+P"], 4);
  for (const auto& [text, keys] : rows) {
    if (text != "Alt+P") {
      EXPECT_EQ(presses_[text], 1) << text;
    }
  }
}

TEST_F(HotkeysX11, ACombinationHeldElsewhereFailsForItsRowAlone) {
  // Another client holds Ctrl+Alt+J (every lock variant, as a careful client does).
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode j = XKeysymToKeycode(other, XK_j);
  for (unsigned int locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(other, j, ControlMask | Mod1Mask | locks, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto refused = bind("Ctrl+Alt+J");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("已被其它程序占用"), std::string::npos) << refused.error();
  ASSERT_TRUE(bind("Alt+P"));
  auto again = bind("alt+p");
  ASSERT_FALSE(again);  // one grab per combination
  EXPECT_NE(again.error().find("已被另一个快捷键使用"), std::string::npos) << again.error();
  xdotool("key alt+p");
  EXPECT_TRUE(settle_until([&] { return presses_["Alt+P"] == 1; }));
  XCloseDisplay(other);

  // Unregistered: the combination is free again and nothing runs.
  ASSERT_TRUE(shortcuts_->unregister_all());
  xdotool("key alt+p");
  EXPECT_EQ(presses_["Alt+P"], 1);
  EXPECT_TRUE(bind("Ctrl+Alt+J"));
}

}  // namespace
}  // namespace kivo::desktop
