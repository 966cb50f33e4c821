// The window, compose, pin, guide and launch-at-login commands through the dispatcher over a
// headless application, and the forwarding handler the shell holds from its start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/autostart/autostart.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/commands/forwarding_handler.hpp"
#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/desktop/windows/ownership.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using nlohmann::json;
using Ops = std::vector<std::string>;

// Drives the window, compose, pin, guide and autostart commands through a real InvokeHandler over
// a headless application. The free call() turns the dispatcher's callback into a plain return
// value, and the fixture wraps it with its own handler. Tests then read the recording shell for
// window operations and events, and the application state for what was stored. NoFollowUp fills
// the place of the settings side effects with empty methods, so hotkeys, tray and theme stay out
// of these tests. The last test puts a ForwardingInvokeHandler in front and swaps its target.
class NoFollowUp : public SettingsFollowUp {
 public:
  void reregister_hotkeys(const Settings&) override {}
  void emit_to_all(std::string_view, std::string) override {}
  void update_tray_icon(std::string_view, bool) override {}
  void follow_page_theme(std::string_view) override {}
};

// When ok is false, json holds the error text as a JSON string, quotes included, so checks compare
// against the quoted form.
struct Answer {
  bool ok = false;
  std::string json;
};

// Sends one call from `window` and waits for its one answer.
Answer call(CommandDispatcher& handler, std::string command, json args = json::object(),
            std::string window = "settings") {
  // The promise is shared with the callback, so it lives as long as either side needs it. A second
  // answer would make set_value throw, and a call that never answers would block in get().
  auto promise = std::make_shared<std::promise<Answer>>();
  Responder responder(command, [promise](bool ok, std::string body) { promise->set_value({ok, std::move(body)}); });
  handler.dispatch(CommandRequest{command, std::move(args), window, window}, std::move(responder));
  return promise->get_future().get();
}

class WindowCommands : public ::testing::Test {
 protected:
  // The members are built in the order they are declared: the folder first, then the application
  // on its path, then the handler on the application's handle.
  WindowCommands() : app_(dir_.path()), handler_(app_.handle, std::make_shared<NoFollowUp>()) {}

  Answer call(std::string command, json args = json::object(), std::string window = "settings") {
    // The qualified name is needed because this member hides the free function of the same name.
    return kivo::desktop::call(handler_, std::move(command), std::move(args), std::move(window));
  }
  testing::RecordingShell& shell() { return *app_.shell; }
  AppState& state() { return app_.handle.state(); }

  test_files::TempDir dir_;
  testing::TestApp app_;
  InvokeHandler handler_;
};

TEST_F(WindowCommands, HideCommandsHideTheirWindowAndIgnoreAMissingOne) {
  for (const char* label : {"compose", "compare", "panel"}) {
    // The window is shown first so that hiding it is a real change. Once it has been removed, the
    // same command still answers null.
    shell().show_and_focus_window(label);
    shell().clear_records();
    const Answer a = call(std::string("hide_") + label);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(shell().window(label)->visible, false) << label;
    shell().remove_window(label);
    EXPECT_EQ(call(std::string("hide_") + label).json, "null") << label;
  }
}

TEST_F(WindowCommands, OpenersFocusAnExistingWindowAndAnswerTheBuildError) {
  for (const char* label : {"history", "settings", "onboarding"}) {
    const std::string command = std::string("open_") + label;
    ASSERT_EQ(call(command).json, "null");
    EXPECT_TRUE(shell().window(label)->focused) << label;
    // Hidden but not removed, so the second open has to show the window again without building it;
    // the build count stays at 1.
    shell().hide_window(label);
    ASSERT_EQ(call(command).json, "null");
    EXPECT_EQ(shell().builds(label), 1) << label;
    EXPECT_TRUE(shell().window(label)->visible) << label;
  }
  // While the window exists, no build is tried. Removing it makes the next open reach the build
  // that is set to fail.
  shell().remove_window("history");
  shell().fail_builds("history", "no web view");
  const Answer failed = call("open_history");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"no web view\"");
}

TEST_F(WindowCommands, FinishingTheGuideStoresTheFlagAndClosesTheGuide) {
  ASSERT_EQ(call("open_onboarding").json, "null");
  // A failed write answers the file error; the flag stays set in memory and the guide open.
  state().settings.write_fault = [](WriteStep s) { return s == WriteStep::Write ? EIO : 0; };
  const Answer failed = call("finish_onboarding");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("os error"), std::string::npos) << failed.json;
  EXPECT_TRUE(state().settings.settings.lock()->onboarding_done);
  EXPECT_TRUE(shell().has_window("onboarding"));
  // The fault hits the write step with EIO, and no settings.json is left under the final name.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));

  state().settings.write_fault = {};
  ASSERT_EQ(call("finish_onboarding").json, "null");
  EXPECT_FALSE(shell().has_window("onboarding"));
  // Reads the folder afresh, because the flag in memory was already set by the failed attempt and
  // would prove nothing.
  auto stored = load_stored_files(dir_.path());
  EXPECT_TRUE(stored.settings.onboarding_done);
  // Without a guide open there is nothing to close.
  EXPECT_EQ(call("finish_onboarding").json, "null");
}

TEST(ComposeTarget, ChosenForTheCallingWindow) {
  // The real process id is used, as text for the owner and focused values and as a number for the
  // call. An id equal to it counts as no target, so the choice moves on to the focused program or
  // ends empty.
  const pid_t own = ::getpid();
  const std::string self = std::to_string(own);
  using Opt = std::optional<std::string>;
  struct Case {
    const char* window;
    Opt owner, focused, expected;
  };
  const std::vector<Case> cases = {
      {"panel", "200", "300", "200"},            // the panel's owner
      {"panel", self, "300", "300"},             // typed into our own panel: the focused one
      {"panel", std::nullopt, "300", "300"},     // no owner recorded
      {"panel", self, self, std::nullopt},       // both this program: cleared
      {"settings", "200", "300", "300"},         // any other window: the focused one
      {"quick", "200", self, std::nullopt},
      {"compose", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compose_target_for(c.window, c.owner, c.focused, own), c.expected)
        << c.window << " " << c.owner.value_or("-") << " " << c.focused.value_or("-");
  }
}

TEST_F(WindowCommands, OpenComposeWithRecordsTheTargetShowsTheWindowAndPrefillsIt) {
  // The three ids tell the sources apart: 300 has the focus, 200 owns the panel, and 999 is an old
  // target that the command must replace.
  app_.desktop.focus(&app_.desktop.add_app(platform::testing::SimApp{.title = "mail", .pid = 300}));
  *state().panel_owner.lock() = "200";
  *state().compose_target.lock() = "999";

  ASSERT_EQ(call("open_compose_with", {{"text", "原文"}, {"translation", "text"}}, "panel").json, "null");
  // Called from the panel, so its owner wins over the focused program; the call from "history"
  // below takes 300 instead.
  EXPECT_EQ(*state().compose_target.lock(), std::optional<std::string>("200"));
  // The order counts: the window is centred before it is shown and focused.
  EXPECT_EQ(shell().operations(), (Ops{"centre compose", "focus compose"}));
  ASSERT_EQ(call("open_compose_with", {{"text", "a\"b"}, {"translation", nullptr}}, "history").json, "null");
  EXPECT_EQ(*state().compose_target.lock(), std::optional<std::string>("300"));

  const auto prefills = shell().events_named("compose://prefill");
  ASSERT_EQ(prefills.size(), 2u);
  EXPECT_EQ(prefills[0].label, std::optional<std::string>("compose"));
  EXPECT_EQ(prefills[0].payload, R"({"text":"原文","translation":"text"})");
  EXPECT_EQ(prefills[1].payload, R"({"text":"a\"b","translation":null})");

  // A closed compose window is not rebuilt; the prefill still goes out, and a bad argument
  // changes nothing.
  shell().remove_window("compose");
  shell().clear_records();
  // The translation may be left out altogether, just as it may be null.
  ASSERT_EQ(call("open_compose_with", {{"text", "x"}}, "settings").json, "null");
  EXPECT_EQ(shell().operations(), Ops{});
  EXPECT_EQ(shell().events_named("compose://prefill").size(), 1u);
  *state().compose_target.lock() = "999";
  // A number is not accepted as a translation. The target still reads 999 afterwards, so the
  // arguments are checked before any state is written.
  EXPECT_FALSE(call("open_compose_with", {{"text", "x"}, {"translation", 3}}).ok);
  EXPECT_EQ(*state().compose_target.lock(), std::optional<std::string>("999"));
}

TEST_F(WindowCommands, ToggleComposeAndThePanelPin) {
  ASSERT_EQ(call("toggle_compose").json, "null");
  EXPECT_TRUE(shell().window("compose")->visible);
  ASSERT_EQ(call("toggle_compose").json, "null");
  EXPECT_FALSE(shell().window("compose")->visible);

  EXPECT_EQ(call("panel_pinned").json, "false");
  EXPECT_EQ(call("panel_set_pinned", {{"pinned", true}}).json, "true");
  EXPECT_TRUE(state().panel_pinned->load());
  EXPECT_EQ(call("panel_pinned").json, "true");
  // The string "false" is refused, not read as a boolean, and the pin stays on.
  EXPECT_FALSE(call("panel_set_pinned", {{"pinned", "false"}}).ok);
  EXPECT_TRUE(state().panel_pinned->load());
}

TEST_F(WindowCommands, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned. An unset
  // variable is kept apart from an empty one.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // Points the autostart folder into the temporary directory, so the test does not touch the
  // user's own login entries.
  setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
  const auto entry = dir_ / "xdg/autostart" / std::string(kAutostartFileName);

  EXPECT_EQ(call("autostart_status").json, "false");
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}).json, "true");
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(call("autostart_status").json, "true");
  EXPECT_FALSE(call("set_autostart", {{"enabled", 1}}).ok);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(call("set_autostart", {{"enabled", false}}).json, "false");
  EXPECT_FALSE(std::filesystem::exists(entry));

  // The environment belongs to the whole process, so later tests would see the change. The checks
  // above are EXPECTs, which don't leave the function when they fail, so this restore is still
  // reached.
  if (saved) {
    setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(ForwardingInvokeHandler, AnswersNotReadyUntilItHasADispatcherAndAfterQuit) {
  test_files::TempDir dir;
  testing::TestApp app(dir.path());
  ForwardingInvokeHandler forwarding;
  // Command names are known before there is a dispatcher, so a known command gets the not-ready
  // answer while the handler waits for one.
  EXPECT_TRUE(forwarding.has_command("get_settings"));
  EXPECT_FALSE(forwarding.has_command("no_such_command"));
  Answer early = call(forwarding, "get_settings");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.json, json(kNotReadyText).dump());

  forwarding.forward_to(std::make_shared<InvokeHandler>(app.handle, std::make_shared<NoFollowUp>()));
  const Answer got = call(forwarding, "get_settings");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(json::parse(got.json).size(), 35u);

  // A null target puts the handler back in its first state, and calls are answered with the
  // not-ready text again.
  forwarding.forward_to(nullptr);
  EXPECT_EQ(call(forwarding, "app_version").json, json(kNotReadyText).dump());
}

}  // namespace
}  // namespace kivo::desktop
