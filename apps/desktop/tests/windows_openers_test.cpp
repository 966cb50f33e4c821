#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/desktop/windows/openers.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::RecordedWindow;
using testing::TestApp;
using test_files::TempDir;
using Ops = std::vector<std::string>;

class WindowsTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestApp app{dir.path()};
  testing::RecordingShell& shell = *app.shell;

  platform::testing::SimApp& add_app(std::int64_t pid) {
    return app.desktop.add_app(platform::testing::SimApp{.title = std::string("app"), .pid = pid});
  }
};

TEST_F(WindowsTest, OpenersBuildOnceThenShowAndFocus) {
  struct Opener {
    const char* label;
    kivo::Result<void, std::string> (*open)(const AppHandle&);
  };
  for (const Opener& o : {Opener{"history", open_history_window}, Opener{"settings", open_settings_window},
                          Opener{"onboarding", open_onboarding_window}}) {
    SCOPED_TRACE(o.label);
    shell.clear_records();
    ASSERT_TRUE(o.open(app.handle));
    EXPECT_EQ(shell.operations(), Ops{"build " + std::string(o.label)});
    EXPECT_TRUE(shell.window(o.label)->visible);
    EXPECT_TRUE(shell.window(o.label)->focused);

    // Behind other windows, or hidden: shown and focused, not built again.
    shell.show_and_focus_window("panel");
    shell.hide_window(o.label);
    shell.clear_records();
    ASSERT_TRUE(o.open(app.handle));
    EXPECT_EQ(shell.operations(), Ops{"focus " + std::string(o.label)});
    EXPECT_EQ(shell.builds(o.label), 1);
    EXPECT_TRUE(shell.window(o.label)->focused);
  }
}

TEST_F(WindowsTest, AFailedBuildGivesTheShellsError) {
  shell.fail_builds("settings", "no display");
  auto opened = open_settings_window(app.handle);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no display");
  EXPECT_FALSE(shell.has_window("settings"));
  shell.fail_builds("quick", "no display");
  open_quick_panel(app.handle, ScreenPoint{500, 10});
  EXPECT_FALSE(shell.has_window("quick"));
}

TEST_F(WindowsTest, QuickPanelTogglesAndOpensOnTheMonitorUnderTheClickOrPointer) {
  // Two monitors side by side, the second with a 40-pixel strip along its top.
  shell.set_work_areas({ScreenRect{0, 0, 1920, 1080}, ScreenRect{1920, 40, 2560, 1400}});
  shell.set_built_window(RecordedWindow{.scale = 1.0});

  open_quick_panel(app.handle, ScreenPoint{4470, 45});
  EXPECT_EQ(shell.operations(), (Ops{"build quick", "focus quick", "move quick 4132,51"}));
  shell.clear_records();
  open_quick_panel(app.handle, ScreenPoint{4470, 45});
  EXPECT_EQ(shell.operations(), Ops{"hide quick"});

  // From the menu: the top right of the monitor under the pointer.
  shell.clear_records();
  shell.set_pointer(ScreenPoint{2500, 700});
  open_quick_panel(app.handle, std::nullopt);
  EXPECT_EQ(shell.operations(), (Ops{"focus quick", "move quick 4132,70"}));
  EXPECT_EQ(shell.builds("quick"), 1);
}

TEST_F(WindowsTest, QuickPanelWithoutScaleOrMonitor) {
  shell.set_built_window(RecordedWindow{.answers_scale = false});
  shell.set_work_areas({ScreenRect{0, 0, 2880, 1800}});
  open_quick_panel(app.handle, ScreenPoint{2870, 20});  // scale unreadable: 2.0
  EXPECT_EQ(shell.window("quick")->position, (ScreenPoint{2192, 26}));
  shell.hide_window("quick");

  // No monitor known and no click: the window stays where the shell put it.
  shell.set_work_areas({});
  shell.clear_records();
  open_quick_panel(app.handle, std::nullopt);
  EXPECT_EQ(shell.operations(), Ops{"focus quick"});
}

TEST_F(WindowsTest, ComposeToggleRecordsTheFocusedApplicationButNeverItself) {
  add_app(4321);
  toggle_compose_window(app.handle);
  EXPECT_EQ(shell.operations(), (Ops{"centre compose", "focus compose"}));
  EXPECT_EQ(*app.state->compose_target.lock(), std::optional<std::string>("4321"));

  shell.clear_records();
  toggle_compose_window(app.handle);
  EXPECT_EQ(shell.operations(), Ops{"hide compose"});

  // With kivo itself in front the old target is replaced by none.
  app.desktop.focus(&add_app(::getpid()));
  toggle_compose_window(app.handle);
  EXPECT_EQ(*app.state->compose_target.lock(), std::nullopt);
}

TEST_F(WindowsTest, ClosedComposeAndCompareAreNotRebuilt) {
  auto empty_shell = std::make_shared<testing::RecordingShell>();
  AppHandle handle(std::make_shared<ManagedStates>(), empty_shell,
                   std::make_shared<DesktopServices>(app.handle.desktop()), app.pool);
  toggle_compose_window(handle);
  show_compare_window(handle);
  EXPECT_TRUE(empty_shell->operations().empty());

  show_compare_window(app.handle);
  EXPECT_EQ(shell.operations(), (Ops{"focus compare", "move compare 780,420"}));
}

TEST_F(WindowsTest, CompareOpensCentredOnTheMonitorUnderThePointerUnlessAlreadyOpen) {
  // Left last time partly off the first monitor; the user now works on the second one.
  shell.remove_window("compare");
  shell.add_window("compare", RecordedWindow{.position = ScreenPoint{600, 415}, .size = ScreenSize{1000, 460}});
  shell.set_work_areas({ScreenRect{0, 0, 1600, 900}, ScreenRect{1600, 30, 1920, 1050}});
  shell.set_pointer(ScreenPoint{2000, 500});
  show_compare_window(app.handle);
  EXPECT_EQ(shell.operations(), (Ops{"focus compare", "move compare 2060,325"}));

  // Shown again while open: it stays where the user has it.
  shell.clear_records();
  shell.set_pointer(ScreenPoint{100, 100});
  show_compare_window(app.handle);
  EXPECT_EQ(shell.operations(), Ops{"focus compare"});

  // Nothing known about the screen: shown where it is.
  shell.hide_window("compare");
  shell.set_pointer(std::nullopt);
  shell.clear_records();
  show_compare_window(app.handle);
  EXPECT_EQ(shell.operations(), Ops{"focus compare"});
}

TEST_F(WindowsTest, ComposeToggleBeforeSetUpStoresNothing) {
  auto managed = std::make_shared<ManagedStates>();  // no AppState registered yet
  AppHandle handle(managed, app.shell, std::make_shared<DesktopServices>(app.handle.desktop()), app.pool);
  add_app(4321);
  toggle_compose_window(handle);
  EXPECT_EQ(shell.operations(), (Ops{"centre compose", "focus compose"}));
  EXPECT_EQ(*app.state->compose_target.lock(), std::nullopt);
}

TEST_F(WindowsTest, WatcherHidesThePanelOnceTheUserMovesToAnotherApplication) {
  auto& owner = add_app(100);
  auto& other = add_app(200);
  auto& self = add_app(::getpid());
  shell.show_window_without_focus("panel");
  *app.state->panel_owner.lock() = "100";

  struct Step {
    const char* name;
    platform::testing::SimApp* focused;
    bool pinned;
    bool stays;
  };
  for (const Step& s : {Step{"still in the owner", &owner, false, true},
                        Step{"our own window in front", &self, false, true},
                        Step{"pinned", &other, true, true},
                        Step{"another application", &other, false, false}}) {
    SCOPED_TRACE(s.name);
    app.desktop.focus(s.focused);
    app.state->panel_pinned->store(s.pinned);
    check_panel_owner(app.handle);
    EXPECT_EQ(shell.window("panel")->visible, s.stays);
  }
  // A hidden panel is only looked at, never touched.
  shell.clear_records();
  check_panel_owner(app.handle);
  EXPECT_TRUE(shell.operations().empty());
}

TEST_F(WindowsTest, TheBackgroundThreadsWatchAndOpenTheGuide) {
  add_app(100);
  app.desktop.focus(&add_app(200));
  shell.show_window_without_focus("panel");
  *app.state->panel_owner.lock() = "100";
  std::atomic<bool> stop{false};
  std::thread watcher(panel_owner_watch_thread, app.handle, std::cref(stop), 20ms);
  std::thread guide(onboarding_thread, app.handle, 20ms);
  guide.join();
  EXPECT_TRUE(shell.window("onboarding")->visible);
  for (int i = 0; i < 3000 && shell.window("panel")->visible; ++i) std::this_thread::sleep_for(10ms);
  stop = true;
  watcher.join();
  EXPECT_FALSE(shell.window("panel")->visible);
}

}  // namespace
}  // namespace kivo::desktop
