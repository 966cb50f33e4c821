/*
 * Runs setup_app against a simulated desktop, a shell that records windows and events, and
 * temporary config folders, then checks what start-up loaded, created, reported or refused. A test
 * may first put JSON files into the config folder; it then calls run_setup and looks at the
 * returned result, the state registered on the handle and the windows the shell knows. Set-up
 * leaves background threads behind, which share the fixture's stop flag and thread list. Those
 * threads have to be stopped and joined before the fixture's members go away.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/startup/settings_follow_up.hpp"
#include "kivo/desktop/startup/setup.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

// A handle with nothing registered and no window, as main gives it to set-up.
class SetupTest : public ::testing::Test {
 protected:
  // The destructor body runs before any member is destroyed, so the threads are joined while the
  // handle, shell and stop flag they may use still exist.
  ~SetupTest() override { stop_threads(); }

  // Raises the flag first, since a watcher that polls it would otherwise keep join waiting.
  // Clearing the list makes a second call harmless: a test may call this itself and the destructor
  // then finds nothing to join.
  void stop_threads() {
    stop = true;
    for (auto& t : threads) t.join();
    threads.clear();
  }

  // Shortens the delays to 10 ms and lends set-up the fixture's flag and thread list, so that
  // whatever it starts can be ended by stop_threads. A failure comes back as the error text.
  kivo::Result<void, std::string> run_setup(SetupHooks hooks = {}) {
    SetupThreads t{.panel_watch = 10ms, .onboarding = 10ms, .stop_watcher = &stop, .keep = &threads};
    return setup_app(handle, config.path(), hooks, t);
  }

  // Sorted because directory_iterator gives entries in no specified order.
  std::vector<std::string> names_in_config() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(config.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are built in this order, and later ones use earlier ones: parts needs other, and
  // handle needs shell and parts. The simulated desktop gets its own folder, so its files cannot
  // show up in names_in_config.
  TempDir config;
  TempDir other;
  testing::TestApp parts{other.path()};  // the simulated desktop and the pool
  std::shared_ptr<testing::RecordingShell> shell = std::make_shared<testing::RecordingShell>();
  AppHandle handle{std::make_shared<ManagedStates>(), shell,
                   std::make_shared<DesktopServices>(parts.handle.desktop()), parts.pool};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

// The hooks append to one list, so the final comparison checks their order as well as that each
// ran once.
TEST_F(SetupTest, NoFilesGivesDefaultsWritesAndPrintsNothingAndOpensTheGuide) {
  std::vector<std::string> calls;
  SetupHooks hooks;
  hooks.status_item = [&](const AppHandle& app, const Settings& s) -> kivo::Result<void, std::string> {
    calls.push_back("status item, tray " + s.tray_icon_style);
    EXPECT_NE(app.managed().find<AppState>(), nullptr);  // registered before any callback
    return {};
  };
  hooks.register_hotkeys = [&](const AppHandle&, const Settings&) { calls.push_back("hotkeys"); };
  hooks.auto_update_check = [&](const AppHandle&) { calls.push_back("update check"); };

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup(hooks));
  // The guide is opened from a background thread, so the test polls for it, for at most 6000 x 5
  // ms = 30 s. The threads are then joined before stderr is read, so that anything they print is
  // part of the captured text.
  for (int i = 0; i < 6000 && !shell->has_window("onboarding"); ++i) std::this_thread::sleep_for(5ms);
  stop_threads();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(calls, (std::vector<std::string>{"status item, tray template", "hotkeys", "update check"}));
  AppState& state = handle.state();
  EXPECT_EQ(*state.settings.settings.lock(), default_settings());
  EXPECT_TRUE(state.stats.lock()->compare_picks.empty());
  EXPECT_TRUE(state.glossaries.lock()->empty());
  EXPECT_TRUE(state.store.is_open());
  EXPECT_EQ(state.http_client->user_agent(), "kivo/0.1.21");
  EXPECT_EQ(state.http_client->proxy(), core::ProxyChoice::system());
  // Only the history database is created; no JSON file is written.
  EXPECT_THAT(names_in_config(), ::testing::Each(StartsWith("history.db")));

  // These three windows are built during set-up but stay hidden; only the guide is shown.
  for (const char* label : {"panel", "compose", "compare"}) EXPECT_FALSE(shell->window(label)->visible);
  ASSERT_TRUE(shell->window("onboarding"));
  EXPECT_TRUE(shell->window("onboarding")->visible);
}

// Each case gets a fresh folder, shell and handle, since state registered on a handle would carry
// over to the next case. Stats and glossaries are damaged the same way every time, and only the
// settings text varies.
TEST_F(SetupTest, TheLoadRuleOnRealFiles) {
  struct Case {
    const char* name;
    std::string settings;
    // True when settings.json must stay in place; false when it must be moved aside and the
    // defaults used.
    bool settings_kept;
    std::string theme;
  };
  // With a line feed added this still parses, while a trailing x makes the whole file unusable:
  // the theme falls back to "system" although the object before the x is complete.
  const std::string valid = "{\"theme\": \"dark\", \"onboardingDone\": true}";
  const std::vector<Case> cases = {
      {"empty object", "{}", true, "system"},
      {"valid, then a line feed", valid + "\n", true, "dark"},
      {"valid, then x", valid + "x", false, "system"},
      {"only blanks and line feeds", " \n\r\n\t", false, "system"},
      {"empty file", "", false, "system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    write_file(folder / "settings.json", c.settings);
    write_file(folder / "stats.json", "[");
    std::filesystem::create_directory(folder / "glossaries.json");

    auto shell2 = std::make_shared<testing::RecordingShell>();
    AppHandle h(std::make_shared<ManagedStates>(), shell2,
                std::make_shared<DesktopServices>(parts.handle.desktop()), parts.pool);
    std::vector<std::thread> kept;
    // Already true, so a watcher has no reason to keep running and the joins below return. The
    // threads hold a pointer to this local, so they must be joined before the iteration ends.
    std::atomic<bool> halt{true};
    ASSERT_TRUE(setup_app(h, folder.path(), {}, {.panel_watch = 1ms, .onboarding = 0ms,
                                                 .stop_watcher = &halt, .keep = &kept}));
    for (auto& t : kept) t.join();

    EXPECT_EQ(h.state().settings.settings.lock()->theme, c.theme);
    EXPECT_EQ(shell2->page_themes(), std::vector<std::string>{c.theme});  // the shell draws in it from the start
    // Keeps only the part of a name before ".corrupt-", so the comparison does not depend on what
    // follows that marker.
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos)
        aside.push_back(e.path().filename().string().substr(0, e.path().filename().string().find(".corrupt-")));
    std::sort(aside.begin(), aside.end());
    // A directory in place of glossaries.json is moved aside in every case. The names are listed
    // in sorted order, "glossaries.json" before "settings.json", to match the sorted list.
    std::vector<std::string> expected_aside{"glossaries.json"};
    if (!c.settings_kept) expected_aside.push_back("settings.json");
    EXPECT_EQ(aside, expected_aside);
    // Also shows that no new settings.json with defaults is written after the old one was moved
    // aside.
    EXPECT_EQ(std::filesystem::exists(folder / "settings.json"), c.settings_kept);
    // stats.json holding "[" stays where it is and the tally starts empty.
    EXPECT_EQ(read_file(folder / "stats.json"), "[");
    EXPECT_TRUE(h.state().stats.lock()->compare_picks.empty());
    EXPECT_TRUE(h.state().glossaries.lock()->empty());
  }
}

// A custom proxy with a blank address does not stop the start: set-up prints one line and uses the
// system proxy. A non-blank address that cannot be used is treated differently, as the next test
// shows.
TEST_F(SetupTest, ProxySettings) {
  write_file(config / "settings.json", R"({"proxyMode": "custom", "proxyUrl": "  ", "onboardingDone": true})");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, StartsWith("kivo: 代理设置有问题，这次按「跟随系统」处理："));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(handle.state().http_client->proxy(), core::ProxyChoice::system());

  Settings none;
  // The choice can be computed from a record alone, so this case needs no set-up run.
  none.proxy_mode = "none";
  EXPECT_EQ(startup_proxy_choice(none), core::ProxyChoice::no_proxy());
}

// The error is returned before the state is registered and before the panel is built, so a refused
// start leaves neither behind.
TEST_F(SetupTest, AnUnusableCustomProxyEndsTheStart) {
  write_file(config / "settings.json", R"({"proxyMode": "custom", "proxyUrl": "http://"})");
  auto result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("网络不可达：代理地址不可用："));
  EXPECT_EQ(handle.managed().find<AppState>(), nullptr);
  EXPECT_FALSE(shell->has_window("panel"));
}

TEST_F(SetupTest, KeptWindowsAndTheirFailures) {
  // A compose window that exists already is reused, not built again.
  shell->add_window("compose");
  // The panel is built before compare fails, which is why its count is 1 below. The shell's error
  // text must come back from set-up unchanged.
  shell->fail_builds("compare", "cannot build compare");
  write_file(config / "settings.json", R"({"onboardingDone": true})");
  auto result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot build compare");
  EXPECT_EQ(shell->builds("panel"), 1);
  EXPECT_EQ(shell->builds("compose"), 0);
}

TEST_F(SetupTest, AFailedStatusItemEndsTheStartAndAFinishedGuideIsNotOpened) {
  write_file(config / "settings.json", R"({"onboardingDone": true})");
  SetupHooks hooks;
  hooks.status_item = [](const AppHandle&, const Settings&) -> kivo::Result<void, std::string> {
    return kivo::unexpected(std::string("icon cannot be decoded"));
  };
  auto result = run_setup(hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "icon cannot be decoded");

  // This run has no status item hook, so the earlier failure does not recur on the same handle.
  ASSERT_TRUE(run_setup());  // a second set-up keeps the registered state
  // The guide's delay is 10 ms here, so 50 ms gives a wrongly opened guide time to appear.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(shell->has_window("onboarding"));
}

TEST_F(SetupTest, SettingsFollowUpPostsToTheMainThreadAndNeverWaits) {
  std::vector<std::string> calls;
  SetupHooks hooks;
  hooks.reregister_hotkeys = [&](const AppHandle&, const Settings& s) { calls.push_back("hotkeys " + s.selection_hotkey); };
  hooks.update_tray_icon = [&](const AppHandle&, std::string_view style, bool t) {
    calls.push_back("tray " + std::string(style) + (t ? " template" : ""));
  };
  write_file(config / "settings.json", R"({"onboardingDone": true})");
  // The follow-up object below receives only the handle, so the two hooks have to reach it through
  // what set-up stored there. Set-up must not call them itself, or the list would not be empty
  // later.
  ASSERT_TRUE(run_setup(hooks));

  AppSettingsFollowUp follow_up(handle);
  Settings s;
  s.selection_hotkey = "Alt+D";
  follow_up.reregister_hotkeys(s);
  follow_up.update_tray_icon("template", true);
  follow_up.emit_to_all("settings://theme", "\"dark\"");
  EXPECT_TRUE(calls.empty());  // handed over, not run here
  shell->run_posted();
  // The first "template" is the style name and the second comes from the true flag.
  EXPECT_EQ(calls, (std::vector<std::string>{"hotkeys Alt+D", "tray template template"}));
  auto events = shell->events_named("settings://theme");
  ASSERT_EQ(events.size(), 1u);
  // No label means the event was addressed to all windows, not to one. The payload is JSON text,
  // so its quotes are part of it.
  EXPECT_EQ(events[0].label, std::nullopt);
  EXPECT_EQ(events[0].payload, "\"dark\"");
}

}  // namespace
}  // namespace kivo::desktop
