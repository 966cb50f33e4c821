// The user's input and PRIMARY's owner changes as the input watch hears them, driven by XTest
// presses and clicks under the test script's X server; skipped without one.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "desktop_complete.hpp"
#include "x11_input_watch.hpp"
#include "x11_test_tools.hpp"
#include "x11_test_window.hpp"

namespace kivo::platform {
namespace {

TEST(InputWatchKeysTest, OnlyKeysThatTypeDeleteOrMoveTheCaretAreInput) {
  const struct {
    KeySym sym;
    bool chord_held;
    bool input;
  } cases[] = {
      {XK_a, false, true},         {XK_End, false, true},      {XK_Left, false, true},
      {XK_KP_End, false, true},    {XK_Return, false, true},   {XK_BackSpace, false, true},
      {XK_space, false, true},     {XK_Insert, false, true},   {XK_End, true, true},
      {XK_Right, true, true},      {XK_Delete, true, true},    {XK_c, true, false},
      {XK_v, true, false},         {XK_d, true, false},        {XK_Insert, true, false},
      {XK_Shift_L, false, false},  {XK_Control_L, false, false}, {XK_Alt_L, true, false},
      {XK_ISO_Level3_Shift, false, false}, {XK_Caps_Lock, false, false}, {XK_F5, false, false},
      {XK_Escape, false, false},   {0x1008FF11 /* XF86AudioLowerVolume */, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_is_input(c.sym, c.chord_held), c.input) << XKeysymToString(c.sym) << (c.chord_held ? " in a chord" : "");
  }
  for (int button = 1; button <= 9; ++button) EXPECT_EQ(button_is_input(button), button <= 3) << button;
}

class InputWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_display()) KIVO_SKIP_MISSING() << "no X display";
    poster_ = XOpenDisplay(nullptr);
    ASSERT_NE(poster_, nullptr);
    ASSERT_TRUE(window_.ok());
    primary_ = XInternAtom(poster_, "PRIMARY", False);
  }
  void TearDown() override {
    if (poster_) XCloseDisplay(poster_);
  }

  void keys(std::vector<std::pair<KeySym, bool>> presses) {
    for (auto [sym, down] : presses) XTestFakeKeyEvent(poster_, XKeysymToKeycode(poster_, sym), down, CurrentTime);
    XSync(poster_, False);
  }
  void tap(KeySym sym) { keys({{sym, true}, {sym, false}}); }
  void click_at(int x, int y, unsigned int button) {
    XTestFakeMotionEvent(poster_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(poster_, button, True, CurrentTime);
    XTestFakeButtonEvent(poster_, button, False, CurrentTime);
    XSync(poster_, False);
  }
  // Where the test window is on the screen, wherever the window manager put it.
  std::pair<int, int> inside_window() {
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(window_.display(), window_.window(), DefaultRootWindow(window_.display()), 20, 20, &x, &y,
                          &child);
    return {x, y};
  }
  // The test window's process selects text: it takes PRIMARY.
  void take_primary() { take({primary_}); }
  // It takes the selections in the order given, at once.
  void take(std::vector<Atom> selections) {
    for (Atom selection : selections) XSetSelectionOwner(window_.display(), selection, window_.window(), CurrentTime);
    XSync(window_.display(), False);
  }

  Display* poster_ = nullptr;
  testing::TestWindow window_;
  Atom primary_ = None;
  const std::int64_t self_ = getpid();
};

// A key that moves the caret or a click into the program after its last take of PRIMARY is input;
// chords, modifier taps, the function keys and the wheel are not, nor a click over another
// program's window. A new take starts afresh (but for one that comes with the program's copy to
// the CLIPBOARD), and a mark tells the same from any moment on.
TEST_F(InputWatchTest, InputSinceTheLastTakeOfPrimaryIsHeardInTheServersOrder) {
  InputWatch watch(nullptr);
  ASSERT_TRUE(watch.running());
  take_primary();
  EXPECT_EQ(watch.acted_since_primary_taken(self_), false);

  // The copy chord, a double tap of Alt, a hotkey, a function key and the wheel: none.
  keys({{XK_Control_L, true}, {XK_c, true}, {XK_c, false}, {XK_Control_L, false}});
  tap(XK_Alt_L);
  tap(XK_Alt_L);
  keys({{XK_Alt_L, true}, {XK_d, true}, {XK_d, false}, {XK_Alt_L, false}});
  tap(XK_F5);
  const auto [x, y] = inside_window();
  click_at(x, y, 4);
  EXPECT_EQ(watch.acted_since_primary_taken(self_), false);

  // End gives the selection up.
  tap(XK_End);
  EXPECT_EQ(watch.acted_since_primary_taken(self_), true);
  // A copy that takes PRIMARY with the CLIPBOARD, in either order, changes no selection.
  const Atom clipboard = XInternAtom(poster_, "CLIPBOARD", False);
  take({clipboard, primary_});
  EXPECT_EQ(watch.acted_since_primary_taken(self_), true);
  take({primary_, clipboard});
  EXPECT_EQ(watch.acted_since_primary_taken(self_), true);
  // Selected again with Shift+Home, a while after the copy: the key comes before the take it makes.
  testing::sleep_ms(100);
  keys({{XK_Shift_L, true}, {XK_Home, true}, {XK_Home, false}, {XK_Shift_L, false}});
  take_primary();
  EXPECT_EQ(watch.acted_since_primary_taken(self_), false);

  // A click into the window: input to its process, not to another.
  click_at(x, y, 1);
  EXPECT_EQ(watch.acted_since_primary_taken(self_), true);
  EXPECT_EQ(watch.acted_since_primary_taken(1), false);

  // From a mark on: the same questions about any moment.
  const auto mark = watch.mark();
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(watch.acted_since(*mark, self_), false);
  keys({{XK_Control_L, true}, {XK_v, true}, {XK_v, false}, {XK_Control_L, false}});
  EXPECT_EQ(watch.acted_since(*mark, self_), false);
  keys({{XK_Control_L, true}, {XK_Left, true}, {XK_Left, false}, {XK_Control_L, false}});
  EXPECT_EQ(watch.acted_since(*mark, self_), true);
}

}  // namespace
}  // namespace kivo::platform
