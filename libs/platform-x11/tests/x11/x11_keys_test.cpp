// Runs under the test script's X server (DISPLAY); skipped without one.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "x11_test_window.hpp"

namespace kivo::platform {
namespace {

// How long the keys the test expects may take to come: the limit of a loaded machine.
constexpr std::chrono::seconds kKeysLimit{30};

// One key event as the test window got it. X puts into state the modifiers that were down just
// before the event, so Control_L's own press does not carry ControlMask but the c pressed after it
// does.
struct SeenKey {
  bool press;
  std::string name;
  unsigned state;
};

// Polls until want key events have come or limit has passed, so a result shorter than want means a
// timeout. Events of other types are taken off the queue and dropped. Key events beyond want stay
// queued for the next call, which lets a test read the stream in parts.
std::vector<SeenKey> read_keys(Display* display, std::size_t want, std::chrono::milliseconds limit) {
  std::vector<SeenKey> seen;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (seen.size() < want && std::chrono::steady_clock::now() < until) {
    while (XPending(display) && seen.size() < want) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      // Index 0 gives the keysym without modifiers, so the c key is named "c" whether or not Shift
      // is down.
      KeySym sym = XLookupKeysym(&event.xkey, 0);
      const char* name = XKeysymToString(sym);
      // XKeysymToString gives null for a keysym without a name, which must not reach std::string.
      seen.push_back({event.type == KeyPress, name ? name : "?", event.xkey.state});
    }
    if (seen.size() < want) testing::sleep_ms(5);
  }
  return seen;
}

// Asks the server which keys are down now, independent of the events read so far, so a key left
// stuck is found even if no event told of it.
bool any_key_down(Display* display, const std::vector<KeySym>& syms) {
  char keys[32];
  XQueryKeymap(display, keys);
  for (KeySym sym : syms) {
    // The keymap holds one bit for each of 256 keycodes, lowest bit first: keycode 54 is byte 6
    // (54 / 8), bit 6 (54 % 8).
    KeyCode code = XKeysymToKeycode(display, sym);
    if (keys[code / 8] & (1 << (code % 8))) return true;
  }
  return false;
}

TEST(X11KeysTest, CopyChordReachesTheFocusedWindowAsControlC) {
  testing::TestWindow window;
  if (!window.ok()) KIVO_SKIP_MISSING() << "no X display";
  window.select(KeyPressMask | KeyReleaseMask);
  ASSERT_TRUE(window.focus());

  X11KeyEvents keys;
  ASSERT_TRUE(post_command_key(keys, system_clock(), kKeyCodeC).ok());

  // Four events make the whole chord: Control down, c down, c up, Control up. Control has to
  // enclose the c, or the window would see a plain letter.
  auto seen = read_keys(window.display(), 4, kKeysLimit);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].press);
  EXPECT_EQ(seen[0].name, "Control_L");
  EXPECT_TRUE(seen[1].press);
  EXPECT_EQ(seen[1].name, "c");
  EXPECT_TRUE(seen[1].state & ControlMask);
  EXPECT_FALSE(seen[2].press);
  EXPECT_EQ(seen[2].name, "c");
  EXPECT_FALSE(seen[3].press);
  EXPECT_EQ(seen[3].name, "Control_L");
  EXPECT_FALSE(any_key_down(window.display(), {XK_c, XK_Control_L}));
}

TEST(X11KeysTest, HeldModifiersAreReleasedBeforeTheChord) {
  testing::TestWindow window;
  if (!window.ok()) KIVO_SKIP_MISSING() << "no X display";
  window.select(KeyPressMask | KeyReleaseMask);
  ASSERT_TRUE(window.focus());

  // The user still holds Shift and Super from the hotkey that started the action.
  Display* d = window.display();
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Super_L), True, CurrentTime);
  // Makes the server handle both presses before the chord is posted, so that the modifiers really
  // are down by then.
  XSync(d, False);
  // Takes the two presses off the queue; otherwise they would be counted among the six events read
  // below.
  read_keys(d, 2, kKeysLimit);

  X11KeyEvents keys;
  ASSERT_TRUE(post_command_key(keys, system_clock(), kKeyCodeV).ok());
  // Two releases of the held modifiers, then the four events of the chord. The two releases may
  // come in either order, so their names are not checked.
  auto seen = read_keys(d, 6, kKeysLimit);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_FALSE(seen[0].press);
  EXPECT_FALSE(seen[1].press);
  EXPECT_EQ(seen[2].name, "Control_L");
  EXPECT_EQ(seen[3].name, "v");
  // Were Shift or Super still down, the window would get another shortcut than Ctrl+V.
  EXPECT_EQ(seen[3].state & (ShiftMask | Mod4Mask), 0u);
  EXPECT_TRUE(seen[3].state & ControlMask);
  EXPECT_FALSE(any_key_down(d, {XK_v, XK_Control_L, XK_Shift_L, XK_Super_L}));
}

// The hotkey that asked for the copy is still down: while it is, its grabber gets the whole
// keyboard, so the chord is posted once it is up.
TEST(X11KeysTest, TheChordWaitsForTheHotkeyToGoUp) {
  testing::TestWindow window;
  if (!window.ok()) KIVO_SKIP_MISSING() << "no X display";
  window.select(KeyPressMask | KeyReleaseMask);
  ASSERT_TRUE(window.focus());
  Display* d = window.display();
  const KeyCode hotkey = XKeysymToKeycode(d, XK_t);
  XTestFakeKeyEvent(d, hotkey, True, CurrentTime);
  XSync(d, False);

  X11KeyEvents keys;
  bool posted = false;
  // Posting blocks while the hotkey is down, so it runs on a thread of its own and this one can
  // release the key. The flag is read only after the join, which makes the plain bool sound.
  std::thread chord([&] { posted = post_command_key(keys, system_clock(), kKeyCodeC).ok(); });
  // Gives the thread time to post too early, if it is going to, while the hotkey is still down.
  testing::sleep_ms(300);
  XTestFakeKeyEvent(d, hotkey, False, CurrentTime);
  XSync(d, False);
  chord.join();
  ASSERT_TRUE(posted);

  // Every key the window saw up to the hotkey's and the chord's last releases (a held key may
  // repeat).
  std::string order;
  int hotkey_up = -1, control_down = -1;
  // Indexes count the events in order: for " +t -t +Control_L +c -c -Control_L" hotkey_up is 1 and
  // control_down is 2. A repeat may show as a release and a new press, so a later release of t
  // overwrites the index, while only the first Control press is kept.
  for (int i = 0; hotkey_up < 0 || order.find("-Control_L") == std::string::npos; ++i) {
    auto next = read_keys(d, 1, kKeysLimit);
    if (next.empty()) break;
    order += (next[0].press ? " +" : " -") + next[0].name;
    if (!next[0].press && next[0].name == "t") hotkey_up = i;
    if (next[0].press && next[0].name == "Control_L" && control_down < 0) control_down = i;
  }
  EXPECT_NE(order.find("+Control_L +c -c -Control_L"), std::string::npos) << order;
  // Needed beside the next check: with no release seen, hotkey_up stays -1 and would pass as less
  // than any index of Control.
  EXPECT_GE(hotkey_up, 0) << order;
  EXPECT_LT(hotkey_up, control_down) << "the chord came while the hotkey was down:" << order;
}

TEST(X11KeysTest, NoDisplayGivesNoSource) {
  // Constructing with a display that cannot be opened does not fail by itself; the error comes out
  // when the chord is posted.
  X11KeyEvents keys(":kivo-no-such-display");
  auto result = post_command_key(keys, system_clock(), kKeyCodeC);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), PlatformError::other("无法创建键盘事件源"));
}

}  // namespace
}  // namespace kivo::platform
