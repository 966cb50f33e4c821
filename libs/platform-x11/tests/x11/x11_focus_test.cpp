// The focused application through the window manager, under the test
// script's X server and window manager; skipped without a display.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>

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

// The test script starts the window manager just before the tests.
bool have_window_manager(Accessibility& ax) {
  testing::TestWindow probe;
  return testing::wait_until(
      [&] {
        testing::run("xdotool windowactivate --sync " + std::to_string(probe.window()) + " 2>/dev/null");
        return focused_app_pid(ax).has_value();
      },
      std::chrono::seconds(10));
}

TEST(X11FocusTest, FocusedApplicationOfAPlainWindow) {
  if (!have_display() || !testing::have_tool("xdotool")) GTEST_SKIP() << "no X display or xdotool";
  X11Accessibility ax(nullptr, without_atspi());
  ASSERT_TRUE(ax.is_trusted());
  if (!have_window_manager(ax)) GTEST_SKIP() << "no EWMH window manager";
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
    ASSERT_TRUE(named.activate());
    // No _NET_WM_PID on these windows: the X-Resource extension knows the pid.
    EXPECT_EQ(focused_app_pid(ax), std::to_string(getpid())) << c.net_name;
    EXPECT_EQ(focused_app_name(ax), c.want_name) << c.net_name;
    EXPECT_FALSE(ax.copy_chord_unsafe());
  }
}

TEST(X11FocusTest, TerminalClassesRefuseTheCopyChord) {
  if (!have_display() || !testing::have_tool("xdotool")) GTEST_SKIP() << "no X display or xdotool";
  X11Accessibility ax(nullptr, without_atspi());
  if (!have_window_manager(ax)) GTEST_SKIP() << "no EWMH window manager";
  for (const char* terminal : {"XTerm", "URxvt", "Gnome-terminal", "kitty"}) {
    NamedWindow named(terminal, nullptr);
    ASSERT_TRUE(named.activate());
    EXPECT_TRUE(ax.copy_chord_unsafe()) << terminal;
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
