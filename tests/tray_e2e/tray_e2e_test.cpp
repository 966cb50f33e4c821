// The real kivo's status item as panels meet it: a StatusNotifierWatcher reads its properties
// and menu, clicks its entries and its icon; without a watcher, the XEmbed icon asks a tray
// manager to dock it; without any tray, one line says so and kivo runs on.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "kivo/desktop/windows/placement.hpp"
#include "kivo_process.hpp"
#include "status_tray.hpp"

// After gtest: Xlib's macros (None, Bool, Status) would rename its identifiers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace kivo::test_support;
using ::testing::HasSubstr;

class TrayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) KIVO_SKIP_MISSING() << "DISPLAY is not set (scripts/test.sh starts an X server)";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) KIVO_SKIP_MISSING() << "no private session bus";
    write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  }
  Sandbox box;
};

// The window's top-left corner from xdotool.
std::optional<std::pair<int, int>> position_of(const std::string& window) {
  std::istringstream out(output_of("xdotool getwindowgeometry " + window));
  for (std::string line; std::getline(out, line);) {
    int x = 0, y = 0;
    if (std::sscanf(line.c_str(), "  Position: %d,%d", &x, &y) == 2) return std::pair{x, y};
  }
  return std::nullopt;
}

TEST_F(TrayE2E, TheWatcherReadsTheItemAndItsMenuAndQuitEndsWithStatusZero) {
  StatusWatcher watcher;
  Kivo kivo(box, "tray");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto service = watcher.wait_for_item(60s);
  ASSERT_TRUE(service) << kivo.standard_error();
  StatusItemClient item(*service);

  EXPECT_EQ(item.string_property("Id"), "kivo-tray");
  EXPECT_EQ(item.string_property("Category"), "ApplicationStatus");
  EXPECT_EQ(item.string_property("Status"), "Active");
  EXPECT_EQ(item.string_property("ItemIsMenu"), "false");
  // The icon: one 44 x 44 ARGB32 image, alpha first. The corner is transparent, the middle of
  // the figure opaque.
  GVariant* pixmaps = item.property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(width, 44);
  EXPECT_EQ(height, 44);
  ASSERT_EQ(size, 44u * 44u * 4u);
  EXPECT_EQ(argb[0], 0);
  EXPECT_EQ(argb[(10 * 44 + 8) * 4], 255);  // the bubble's left edge, beside the text lines
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  const std::vector<std::string> labels{"翻译选中文本", "输入框原地替换", "撰写窗",  "多模型对比",
                                        "截图翻译",     "静默 OCR（只复制原文）", "",
                                        "快捷面板…",    "翻译历史",       "设置…",   "检查更新…",
                                        "退出 kivo"};
  // The automatic update check may be ending as the menu is read: its entry takes its text before
  // it is enabled again. The menu is read once it is at rest.
  std::vector<kivo::test_support::TrayMenuRow> rows;
  eventually([&] {
    rows = item.menu();
    return rows.size() == labels.size() && rows[10].label == labels[10] && rows[10].enabled;
  }, 60s);
  ASSERT_EQ(rows.size(), labels.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].label, labels[i]);
    EXPECT_EQ(rows[i].type, i == 6 ? "separator" : "");
    EXPECT_TRUE(rows[i].enabled);
  }

  // "设置…" opens the settings window; "退出 kivo" ends the program with status 0.
  ASSERT_TRUE(item.click("设置…"));
  EXPECT_TRUE(kivo.wait_visible("kivo 设置", 60s));
  ASSERT_TRUE(item.click("退出 kivo"));
  EXPECT_EQ(kivo.wait_exit(60s), std::optional<int>(0)) << kivo.standard_error();
}

TEST_F(TrayE2E, ActivateTogglesTheQuickPanelBesideTheClickAndARestartedWatcherGetsTheItemAgain) {
  StatusWatcher watcher;
  Kivo kivo(box, "tray");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto service = watcher.wait_for_item(60s);
  ASSERT_TRUE(service);
  StatusItemClient item(*service);

  // The middle of the 1920 x 1080 screen: the quick panel is not pushed back into the work area.
  ASSERT_TRUE(item.activate(960, 540));
  ASSERT_TRUE(kivo.wait_visible("kivo", 60s));
  const auto shown = kivo.windows("kivo", true);
  ASSERT_EQ(shown.size(), 1u);
  using namespace kivo::desktop;
  const std::pair<int, int> expected{static_cast<int>(960 + kQuickClickReach - kQuickWidth),
                                     static_cast<int>(540 + kQuickClickDrop)};
  EXPECT_TRUE(eventually([&] { return position_of(shown[0]) == expected; }, 60s))
      << position_of(shown[0]).value_or(std::pair{-1, -1}).first << ","
      << position_of(shown[0]).value_or(std::pair{-1, -1}).second;
  ASSERT_TRUE(item.activate(960, 540));
  EXPECT_TRUE(eventually([&] { return kivo.windows("kivo", true).empty(); }, 60s));

  // A panel that restarts: its new watcher gets the item again.
  const int before = watcher.registrations();
  watcher.stop();
  watcher.start();
  const auto again = watcher.wait_for_item(60s);
  ASSERT_TRUE(again);
  EXPECT_EQ(watcher.registrations(), before + 1);
  EXPECT_EQ(StatusItemClient(*again).string_property("Id"), "kivo-tray");
}

// The manager of an XEmbed tray: owns _NET_SYSTEM_TRAY_S<screen> and collects the dock
// requests sent to it.
class XembedTrayManager {
 public:
  XembedTrayManager() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
    selection_ = XInternAtom(display_, selection.c_str(), False);
    opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    // Clients that wait for a tray learn of it from this message on the root window.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = DefaultRootWindow(display_);
    manager.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection_);
    manager.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(display_, DefaultRootWindow(display_), False, StructureNotifyMask, &manager);
    XSync(display_, False);
  }
  ~XembedTrayManager() {
    if (!display_) return;
    XSetSelectionOwner(display_, selection_, None, CurrentTime);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool owns() const { return display_ && XGetSelectionOwner(display_, selection_) == window_; }

  // The window a client asked to dock (SYSTEM_TRAY_REQUEST_DOCK), waiting up to the limit.
  std::optional<Window> wait_for_dock_request(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0)
          return static_cast<Window>(event.xclient.data.l[2]);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  Display* display_;
  Window window_ = 0;
  Atom selection_ = 0, opcode_ = 0;
};

TEST_F(TrayE2E, WithoutAWatcherTheIconAsksTheXembedTrayToDockIt) {
  XembedTrayManager tray;
  ASSERT_TRUE(tray.owns());
  Kivo kivo(box, "xembed");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto icon = tray.wait_for_dock_request(60s);
  ASSERT_TRUE(icon) << kivo.standard_error();
  // The icon window is kivo's.
  EXPECT_THAT(output_of("xprop -id " + std::to_string(*icon) + " _NET_WM_PID"),
              HasSubstr("= " + std::to_string(kivo.pid())));
  EXPECT_EQ(kivo.standard_error(), "");
}

TEST_F(TrayE2E, WithoutAnyTrayOneLineSaysSoAndKivoRunsOn) {
  Kivo kivo(box, "no-tray");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const std::string err = kivo.standard_error();
  EXPECT_THAT(err, ::testing::StartsWith("kivo: 没有找到托盘"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The hotkeys still work: the compose hotkey shows the compose window.
  output_of("xdotool key alt+super+a");
  EXPECT_TRUE(kivo.wait_visible("kivo 撰写", 60s));
  EXPECT_TRUE(alive(kivo.pid()));
}

}  // namespace
