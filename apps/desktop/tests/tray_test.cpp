// The status item's icon rule and its two handlers, over the recording shell.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/desktop/tray/tray.hpp"
#include "test_files.hpp"
#include "update_test_support.hpp"

namespace kivo::desktop {
namespace {

using testing::RecordedWindow;
using testing::TestApp;
using test_files::TempDir;
using Ops = std::vector<std::string>;

// What the pixels should look like, kept apart from the template flag because unknown styles are
// drawn black without being templates.
enum class Look { Brand, Black, InTextColour };

// Unknown, empty and padded style names fall back to the black figure. " template " shows that the
// style is not trimmed before it is compared.
TEST(TrayIcon, EachStyleShowsItsImageAndOnlyTheExactTemplateWordTakesTheTextColour) {
  // The three channels differ (F0, E0, D0), so a swapped channel order would fail the pixel checks
  // below.
  constexpr std::uint32_t kTextColour = 0xF0E0D0;
  // The black icon is the reference for the figure's shape; the loop below compares the alpha of
  // the other monochrome results with it.
  auto mono = tray_icon_for_style("black");
  ASSERT_TRUE(mono) << mono.error();
  ASSERT_EQ(mono->width, 44u);
  ASSERT_EQ(mono->height, 44u);
  struct Case {
    const char* style;
    bool template_flag;
    Look look;
  };
  for (const Case& c : {Case{"brand", false, Look::Brand}, Case{"black", false, Look::Black},
                        Case{"template", true, Look::InTextColour}, Case{" template ", false, Look::Black},
                        Case{"red", false, Look::Black}, Case{"", false, Look::Black}}) {
    SCOPED_TRACE(std::string("style '") + c.style + "'");
    EXPECT_EQ(tray_icon_is_template(c.style), c.template_flag);
    auto shown = tray_icon_pixels(c.style, kTextColour);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(shown->rgba.size(), 44u * 44u * 4u);
    if (c.look == Look::Brand) {
      // Colour, not the monochrome figure.
      bool coloured = false;
      // Pixels are four bytes, red first. One fully opaque pixel whose blue exceeds its red by
      // more than 60 is enough; a black figure has no such pixel.
      for (std::size_t i = 0; i < shown->rgba.size(); i += 4)
        coloured |= shown->rgba[i + 3] == 255 && shown->rgba[i + 2] > shown->rgba[i] + 60;
      EXPECT_TRUE(coloured);
      continue;
    }
    // The monochrome figure's shape in black, or in the text colour for a template.
    const std::uint8_t want[3] = {c.look == Look::Black ? std::uint8_t{0} : std::uint8_t{0xF0},
                                  c.look == Look::Black ? std::uint8_t{0} : std::uint8_t{0xE0},
                                  c.look == Look::Black ? std::uint8_t{0} : std::uint8_t{0xD0}};
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < shown->rgba.size(); i += 4) {
      // Alpha must match even where the pixel is transparent, so tinting may change the colour but
      // not the outline or its soft edges.
      ASSERT_EQ(shown->rgba[i + 3], mono->rgba[i + 3]) << "pixel " << i / 4;
      // The colour of a fully transparent pixel cannot be seen, so it is not compared.
      if (shown->rgba[i + 3] == 0) continue;
      ++opaque;
      ASSERT_EQ(shown->rgba[i], want[0]) << "pixel " << i / 4;
      ASSERT_EQ(shown->rgba[i + 1], want[1]) << "pixel " << i / 4;
      ASSERT_EQ(shown->rgba[i + 2], want[2]) << "pixel " << i / 4;
    }
    // Without a minimum, a wholly transparent image would pass the loop with no colour compared.
    // 300 of the 1936 pixels must be visible.
    EXPECT_GT(opaque, 300u);
  }
}

// Puts counters in place of quitting, restarting and starting a check, so the handlers can be
// driven without ending the test process or reaching a network.
class TrayEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.set_work_areas({ScreenRect{0, 0, 1920, 1080}});
    shell.set_built_window(RecordedWindow{.scale = 1.0});
    menu = std::make_shared<UpdateMenu>(item);
    UpdateFlow flow;
    flow.menu = menu;
    flow.build_updater = [] { return Result<std::unique_ptr<SelfUpdater>, std::string>(unexpected("offline")); };
    // The task handed over is counted but not run, so a started check stays unfinished until a
    // test clears the menu's busy flag itself.
    flow.spawn = [this](std::function<void()>) { ++checks; };
    flow.restart = [this] { ++restarts; };
    // The handlers receive only the app handle, so the controls must be registered with it before
    // the first event is sent.
    app.handle.managed().manage(std::make_shared<TrayControls>(TrayControls{[this] { ++quits; }, flow}));
  }

  // Order matters here: the app is built from the directory's path and the shell reference points
  // into the app, so each must follow what it uses.
  TempDir dir;
  TestApp app{dir.path()};
  testing::RecordingShell& shell = *app.shell;
  std::shared_ptr<update_testing::RecordingMenuItem> item = std::make_shared<update_testing::RecordingMenuItem>();
  std::shared_ptr<UpdateMenu> menu;
  int checks = 0, restarts = 0, quits = 0;
};

TEST_F(TrayEvents, EntriesRunTheirActionsEvenWhilePausedOrRecording) {
  // Both states that could hold an action back are switched on. The recording deadline lies an
  // hour ahead, so it cannot run out during the test.
  app.state->paused->store(true);
  *app.state->hotkey_recording.lock() = std::chrono::steady_clock::now() + std::chrono::hours(1);
  struct Case {
    const char* id;
    Ops operations;
  };
  for (const Case& c : {Case{"compose", {"centre compose", "focus compose"}},
                        Case{"quick", {"build quick", "focus quick", "move quick 1572,30"}},
                        Case{"history", {"build history"}}, Case{"settings", {"build settings"}},
                        // Exact ids only.
                        Case{"Settings", {}}, Case{"separator", {}}, Case{"", {}}}) {
    SCOPED_TRACE(c.id);
    // Records are cleared but the windows stay, so each row sees only its own operations.
    shell.clear_records();
    on_tray_menu_event(app.handle, c.id);
    EXPECT_EQ(shell.operations(), c.operations);
  }
  // None of the entries above, known or unknown, may have reached the quit action.
  EXPECT_EQ(quits, 0);
  on_tray_menu_event(app.handle, "quit");
  EXPECT_EQ(quits, 1);
}

// One menu entry has two meanings: it starts a check while no version is waiting, and restarts
// once one is.
TEST_F(TrayEvents, UpdateChecksUntilAVersionWaitsThenRestarts) {
  on_tray_menu_event(app.handle, "update");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(item->last(), (update_testing::MenuFace{"正在检查更新…", false}));
  on_tray_menu_event(app.handle, "update");  // the check still runs
  EXPECT_EQ(checks, 1);
  // Stands in for the end of the check, which never ran because spawn only counts. A version is
  // then stored as waiting, so the next click restarts and the check count stays at 1.
  menu->busy = false;
  store_waiting_version(*menu, "0.1.22");
  on_tray_menu_event(app.handle, "update");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(checks, 1);
}

TEST_F(TrayEvents, OnlyALeftReleaseTogglesTheQuickPanelAtTheClick) {
  using Kind = TrayIconEvent::Kind;
  // Each of these events differs from the accepted one below in a single field, either the kind,
  // the button or the flag, so a handler that ignored one of them would be caught.
  for (const TrayIconEvent& ignored :
       {TrayIconEvent{Kind::Click, TrayButton::Left, false, {900, 10}},
        TrayIconEvent{Kind::Click, TrayButton::Right, true, {900, 10}},
        TrayIconEvent{Kind::Click, TrayButton::Middle, true, {900, 10}},
        TrayIconEvent{Kind::DoubleClick, TrayButton::Left, true, {900, 10}},
        TrayIconEvent{Kind::Enter, TrayButton::Left, true, {900, 10}},
        TrayIconEvent{Kind::Move, TrayButton::Left, true, {900, 10}},
        TrayIconEvent{Kind::Leave, TrayButton::Left, true, {900, 10}}}) {
    on_tray_icon_event(app.handle, ignored);
  }
  EXPECT_EQ(shell.operations(), Ops{});
  on_tray_icon_event(app.handle, {Kind::Click, TrayButton::Left, true, {900, 10}});
  EXPECT_TRUE(shell.window("quick")->visible);
  const Ops shown = shell.operations();
  ASSERT_EQ(shown.size(), 3u);
  // A prefix test: rfind starting at 0 can only match at the start. The coordinates after it are
  // left open.
  EXPECT_EQ(shown[2].rfind("move quick ", 0), 0u);
  shell.clear_records();
  // The same click again finds the panel visible and must hide it, with no new focus or move.
  on_tray_icon_event(app.handle, {Kind::Click, TrayButton::Left, true, {900, 10}});
  EXPECT_EQ(shell.operations(), Ops{"hide quick"});
}

}  // namespace
}  // namespace kivo::desktop
