// The modifier tap on the X server's raw input, driven by XTest presses (the
// way xdotool makes them, without its extra modifier presses). Runs under the
// test script's X server; skipped without one.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>

#include <mutex>
#include <thread>

#include "desktop_complete.hpp"
#include "kivo/platform/x11_modifier_tap.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

std::uint32_t press(KeySide side, ModifierKind modifier) {
  return modifier_transition_code(TransitionKind::Press, side, modifier);
}
std::uint32_t release(KeySide side, ModifierKind modifier) {
  return modifier_transition_code(TransitionKind::Release, side, modifier);
}

// The tap on its own thread, collecting what reaches the sink.
class RunningTap {
 public:
  // The loop blocks its thread until the tap is stopped, so the test thread drives the input
  // meanwhile. Both callbacks lock because the test thread reads the same fields.
  RunningTap() {
    thread_ = std::thread([this] {
      run_modifier_tap_loop(
          tap_,
          [this](std::uint32_t code) {
            std::lock_guard lock(mutex_);
            codes_.push_back(code);
          },
          [this](Result<void, PlatformError> result) {
            std::lock_guard lock(mutex_);
            start_ = std::move(result);
          });
    });
  }
  ~RunningTap() {
    // The stop has to come before the join, which waits for the loop to return.
    tap_.stop();
    thread_.join();
  }
  // Waits for the loop to report how its start went. A wait that ends without a report leaves
  // start_ empty and counts as not started.
  bool started() {
    testing::wait_until([&] {
      std::lock_guard lock(mutex_);
      return start_.has_value();
    });
    std::lock_guard lock(mutex_);
    return start_ && start_->ok();
  }
  // The reports after the input: the `want` expected ones however long a loaded machine takes to
  // bring them, then any more until they stop coming.
  std::vector<std::uint32_t> after(const std::function<void()>& input, std::size_t want) {
    {
      // Drops the codes of earlier input. The lock ends with this block, so the sink can store
      // codes while the input runs.
      std::lock_guard lock(mutex_);
      codes_.clear();
    }
    input();
    testing::wait_until([&] {
      std::lock_guard lock(mutex_);
      return codes_.size() >= want;
    }, std::chrono::seconds(30));
    std::size_t seen = 0;
    // Ends after ten rounds in a row without a new code, about 300 ms. With two codes already
    // there, the first round sets seen to 2 and ten quiet ones follow. When want is 0 the wait
    // above ends at once, and this loop alone gives an unwanted code time to show up.
    for (int quiet = 0; quiet < 10;) {
      testing::sleep_ms(30);
      // Taken after the sleep, so the sink is not held up while this thread sleeps.
      std::lock_guard lock(mutex_);
      if (codes_.size() == seen) {
        ++quiet;
      } else {
        seen = codes_.size();
        quiet = 0;
      }
    }
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  X11ModifierEventTap tap_;
  std::mutex mutex_;
  std::vector<std::uint32_t> codes_;
  // Empty until the loop has reported, which tells "not yet known" from a failed start.
  std::optional<Result<void, PlatformError>> start_;
  std::thread thread_;
};

// Presses and releases on the X server, as a keyboard and a mouse would.
class FakeInput {
 public:
  FakeInput() : display_(XOpenDisplay(nullptr)) {}
  ~FakeInput() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // Sends nothing yet: it returns a function that makes the presses when called, so a table can
  // hold them. The function keeps its own copy of the list but points to this object, which must
  // outlive it.
  std::function<void()> keys(std::vector<std::pair<KeySym, bool>> presses) {
    return [this, presses] {
      for (auto [sym, down] : presses) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
      // Returns once the server has handled the presses, so waiting for the codes starts after the
      // input was made.
      XSync(display_, False);
    };
  }
  std::function<void()> tap(KeySym sym) { return keys({{sym, true}, {sym, false}}); }
  // Works like keys, for a mouse button; X reports wheel steps as buttons too, button 4 being one
  // step up.
  std::function<void()> click(unsigned button) {
    return [this, button] {
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
      XSync(display_, False);
    };
  }

 private:
  Display* display_;
};

TEST(X11ModifierTapTest, RawInputBecomesTheTapsCodes) {
  if (!testing::have_display()) KIVO_SKIP_MISSING() << "no X display";
  FakeInput input;
  ASSERT_TRUE(input.ok());
  RunningTap tap;
  // Input made before the tap listens would be missed, so the start is awaited first.
  ASSERT_TRUE(tap.started());
  using enum KeySide;
  // The input to make and the exact codes, in order, that it must give.
  struct Case {
    const char* name;
    std::function<void()> input;
    std::vector<std::uint32_t> want;
  };
  // Some codes are written as numbers to pin their layout: Super gives 0x30000 for the left press,
  // 0x30001 for its release, and 0x100 more for the right key. A letter or a click gives one code
  // for press and release together, and the wheel none. Caps Lock adds nothing between Control's
  // two codes, and a repeated press or release adds no second code.
  const Case cases[] = {
      {"left control", input.tap(XK_Control_L),
       {press(Left, ModifierKind::Control), release(Left, ModifierKind::Control)}},
      {"right control", input.tap(XK_Control_R),
       {press(Right, ModifierKind::Control), release(Right, ModifierKind::Control)}},
      {"left shift", input.tap(XK_Shift_L), {press(Left, ModifierKind::Shift), release(Left, ModifierKind::Shift)}},
      {"right shift", input.tap(XK_Shift_R),
       {press(Right, ModifierKind::Shift), release(Right, ModifierKind::Shift)}},
      {"left super", input.tap(XK_Super_L), {0x30000, 0x30001}},
      {"right super", input.tap(XK_Super_R), {0x30100, 0x30101}},
      {"left alt", input.tap(XK_Alt_L), {press(Left, ModifierKind::Option), 0x10001}},
      {"right alt", input.tap(XK_Alt_R), {press(Right, ModifierKind::Option), release(Right, ModifierKind::Option)}},
      {"a letter", input.tap(XK_a), {kOtherInputCode}},
      {"a click", input.click(1), {kOtherInputCode}},
      {"the wheel", input.click(4), {}},
      {"caps lock while left control is held",
       input.keys({{XK_Control_L, true}, {XK_Caps_Lock, true}, {XK_Caps_Lock, false}, {XK_Control_L, false}}),
       {press(Left, ModifierKind::Control), release(Left, ModifierKind::Control)}},
      {"a held key's repeats", input.keys({{XK_Shift_L, true}, {XK_Shift_L, true}, {XK_Shift_L, false}}),
       {press(Left, ModifierKind::Shift), release(Left, ModifierKind::Shift)}},
      {"an extra release of a key that is up", input.keys({{XK_Control_L, true}, {XK_Control_L, false}, {XK_Control_L, false}}),
       {press(Left, ModifierKind::Control), release(Left, ModifierKind::Control)}},
  };
  // The cases share one tap, so each must end with its keys up. Whole lists are compared, so an
  // extra code fails as a missing one does.
  for (const auto& c : cases) EXPECT_EQ(tap.after(c.input, c.want.size()), c.want) << c.name;
  // Each tap toggles the lock, and the Caps Lock case above made one.
  input.tap(XK_Caps_Lock)();  // leave Caps Lock off
}

TEST(X11ModifierTapTest, NoDisplayFailsTheStart) {
  X11ModifierEventTap tap(":kivo-no-such-display");
  std::vector<std::string> errors;
  // Runs on the test's own thread, so the loop has to return by itself when the start fails.
  run_modifier_tap_loop(tap, [](std::uint32_t) {}, [&](Result<void, PlatformError> result) {
    errors.push_back(result.ok() ? "ok" : platform_error_display(result.error()));
  });
  // Comparing the whole list also checks that the start was reported exactly once.
  EXPECT_EQ(errors, std::vector<std::string>{std::string(kNoDisplayForTap)});
}

}  // namespace
}  // namespace kivo::platform
