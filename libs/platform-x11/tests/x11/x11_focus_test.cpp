// The focused application through the window manager, under the test
// script's X server and window manager; skipped without a display.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "desktop_complete.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using testing::have_display;

X11AccessibilityOptions without_atspi() {
  X11AccessibilityOptions options;
  options.use_atspi = false;
  return options;
}

// A plain window that the window manager activates, named as the test says.
struct NamedWindow {
  explicit NamedWindow(const char* wm_class, const char* net_name) {
    if (!window.ok()) return;
    Display* d = window.display();
    if (wm_class) {
      XClassHint hint{const_cast<char*>("kivo-test"), const_cast<char*>(wm_class)};
      XSetClassHint(d, window.window(), &hint);
    }
    if (net_name) {
      XChangeProperty(d, window.window(), XInternAtom(d, "_NET_WM_NAME", False),
                      XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(net_name),
                      static_cast<int>(std::string(net_name).size()));
    }
    XSync(d, False);
  }
  bool activate() {
    return testing::run("xdotool windowactivate --sync " + std::to_string(window.window())).has_value();
  }
  testing::TestWindow window;
};

// The window a window manager names on the root, when that window names itself too (a stale
// property left by an ended manager names a window that is gone or names nothing).
std::optional<Window> supporting_wm_check(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<Window> named;
  if (type == XA_WINDOW && format == 32 && count == 1) named = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return named;
}

// The test script starts the window manager just before the tests; it announces itself on the
// root window. Asked of the X server itself, so that a broken focused_app_pid fails the tests
// rather than skipping them.
bool have_window_manager() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // A window that is gone makes the property read fail with BadWindow: not fatal here.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const bool found = testing::wait_until(
      [&] {
        const auto wm = supporting_wm_check(d, DefaultRootWindow(d));
        return wm && supporting_wm_check(d, *wm) == wm;
      },
      std::chrono::seconds(10));
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return found;
}

TEST(X11FocusTest, FocusedApplicationOfAPlainWindow) {
  if (!have_display() || !testing::have_tool("xdotool")) KIVO_SKIP_MISSING() << "no X display or xdotool";
  X11Accessibility ax(nullptr, without_atspi());
  ASSERT_TRUE(ax.is_trusted());
  if (!have_window_manager()) KIVO_SKIP_MISSING() << "no EWMH window manager";
  struct Case {
    const char* wm_class;
    const char* net_name;
    std::optional<std::string> want_name;
  };
  const Case cases[] = {
      {"Kivo-probe", "a changing title", "Kivo-probe"},  // the class, not the title
      {nullptr, "window title ✓", "window title ✓"},     // no class: the EWMH name
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    NamedWindow named(c.wm_class, c.net_name);
    // Tests that only show windows run beside this one, and the window manager gives a new window
    // the focus: the window is made active again until it is the one in front when asked.
    // No _NET_WM_PID on these windows: the X-Resource extension knows the pid.
    std::optional<std::string> pid, name;
    EXPECT_TRUE(testing::wait_until([&] {
      if (!named.activate()) return false;
      pid = focused_app_pid(ax);
      name = focused_app_name(ax);
      return pid == std::to_string(getpid());
    })) << c.net_name << ": the window in front is another process's";
    EXPECT_EQ(pid, std::to_string(getpid())) << c.net_name;
    EXPECT_EQ(name, c.want_name) << c.net_name;
    EXPECT_FALSE(ax.copy_chord_unsafe());
  }
}

// Terminals, and the editors whose copy and paste chords are commands (the classes of Debian's
// gvim and GNU Emacs windows), by their window class.
TEST(X11FocusTest, ClassesWhoseChordsAreCommandsRefuseTheCopyChord) {
  if (!have_display() || !testing::have_tool("xdotool")) KIVO_SKIP_MISSING() << "no X display or xdotool";
  X11Accessibility ax(nullptr, without_atspi());
  if (!have_window_manager()) KIVO_SKIP_MISSING() << "no EWMH window manager";
  for (const char* window_class : {"XTerm", "URxvt", "Gnome-terminal", "kitty", "Gvim", "Emacs"}) {
    NamedWindow named(window_class, nullptr);
    ASSERT_TRUE(named.activate());
    EXPECT_TRUE(ax.copy_chord_unsafe()) << window_class;
  }
}

TEST(X11FocusTest, NoDisplayIsNotTrustedAndKnowsNothing) {
  X11Accessibility ax(":kivo-no-such-display", without_atspi());
  EXPECT_FALSE(ax.is_trusted());
  EXPECT_EQ(focused_app_pid(ax), std::nullopt);
  EXPECT_EQ(focused_app_name(ax), std::nullopt);
  EXPECT_EQ(read_selected_text(ax), std::nullopt);
  EXPECT_FALSE(ax.bring_to_front(getpid()));
}

}  // namespace
}  // namespace kivo::platform
