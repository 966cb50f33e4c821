// The desktop commands over a headless application: the hotkey recording's deadline and its
// watchdogs on the virtual clock, links handed to xdg-open (or refused) with every child reaped,
// and the help pages written privately before they open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands_test_support.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/desktop_commands.hpp"
#include "kivo/desktop/startup/setup.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using commands_test::CommandsTest;
using Argv = std::vector<std::string>;

// The shortcuts as the main thread changes them: "unbind all" and "bind".
class HotkeyRecording : public CommandsTest {
 protected:
  // The hooks record words instead of touching real shortcuts, so the order of binding and
  // unbinding can be compared as a plain list.
  HotkeyRecording() {
    auto hooks = std::make_shared<SetupHooks>();
    hooks->begin_hotkey_recording = [this](const AppHandle&) { shortcuts.push_back("unbind all"); };
    hooks->reregister_hotkeys = [this](const AppHandle&, const Settings&) { shortcuts.push_back("bind"); };
    app.handle.managed().manage(hooks);
  }

  // The callback stands in for starting a watchdog thread and only notes the time it was given.
  // The shortcuts change in work posted to the main thread, so run_posted() must follow before a
  // test looks at them.
  void start() {
    set_hotkey_recording(app.handle, true, [this](const AppHandle&, std::chrono::milliseconds at) {
      watchdogs.push_back(at);
    });
    app.shell->run_posted();
  }
  // Runs the oldest watchdog not yet run, as its thread would, then the main thread's work.
  void run_next_watchdog() {
    // Watchdogs run in the order they were started. at() throws if a test asks for more of them
    // than there were starts.
    hotkey_recording_watchdog(app.handle, watchdogs.at(next_watchdog++));
    app.shell->run_posted();
  }
  // False when nothing records, as well as when the deadline differs. The time is counted from the
  // zero of the virtual clock, so 40s means forty seconds after the test began.
  bool recording_until(std::chrono::milliseconds at) {
    auto deadline = *app.state->hotkey_recording.lock();
    return deadline && *deadline == std::chrono::steady_clock::time_point(at);
  }

  std::vector<std::string> shortcuts;
  std::vector<std::chrono::milliseconds> watchdogs;
  std::size_t next_watchdog = 0;
};

// The first start sets the deadline to 30 s, and the second, made at 10 s, moves it to 40 s. Each
// start brings its own watchdog, which wakes 200 ms after the deadline it was started for. The
// first one therefore has to look at the current deadline and leave the newer recording alone.
TEST_F(HotkeyRecording, TwoStartsTenSecondsApartEndThirtySecondsAfterTheSecond) {
  start();
  app.desktop.clock.advance(10s);
  start();
  EXPECT_EQ(shortcuts, (std::vector<std::string>{"unbind all", "unbind all"}));
  EXPECT_TRUE(recording_until(40s));

  run_next_watchdog();  // wakes at 30.2 s: the deadline lies ahead, nothing happens
  EXPECT_EQ(app.desktop.clock.now(), 30200ms);
  EXPECT_TRUE(recording_until(40s));
  EXPECT_EQ(shortcuts.size(), 2u);

  run_next_watchdog();  // wakes at 40.2 s: the recording is over, the shortcuts come back
  EXPECT_EQ(app.desktop.clock.now(), 40200ms);
  EXPECT_FALSE(app.state->hotkey_recording.lock()->has_value());
  EXPECT_EQ(shortcuts, (std::vector<std::string>{"unbind all", "unbind all", "bind"}));
}

TEST_F(HotkeyRecording, ThePageEndingTheRecordingBindsOnceAndTheWatchdogThenDoesNothing) {
  start();
  app.desktop.clock.advance(5s);
  ASSERT_EQ(call("set_hotkey_recording", {{"active", false}}, "settings").json, "null");
  // The command answers before the shortcuts are bound again. Binding waits in the main thread's
  // queue until this call.
  app.shell->run_posted();
  EXPECT_EQ(shortcuts, (std::vector<std::string>{"unbind all", "bind"}));
  // The watchdog of the ended recording still wakes. It finds no deadline, so "bind" must not
  // appear a second time.
  run_next_watchdog();
  EXPECT_EQ(shortcuts.size(), 2u);

  // Ending when nothing records binds nothing.
  ASSERT_EQ(call("set_hotkey_recording", {{"active", false}}, "settings").json, "null");
  app.shell->run_posted();
  EXPECT_EQ(shortcuts.size(), 2u);
}

TEST_F(HotkeyRecording, FailuresAreListedInTheirOrder) {
  EXPECT_EQ(call("hotkey_failures").json, "[]");
  *app.state->hotkey_failures.lock() = {"hotkeyCompose", "doubleTap"};
  // An alphabetical list would put "doubleTap" first, so this also shows that the stored order is
  // kept.
  EXPECT_EQ(call("hotkey_failures").json, R"(["hotkeyCompose","doubleTap"])");
}

class OpenExternal : public CommandsTest {
 protected:
  // Reaps on the calling thread, so the test sees it at once.
  ChildReaper reap_here = [](std::unique_ptr<platform::ChildProcess> child) { child->wait_for_exit(); };
};

TEST_F(OpenExternal, HttpsAndTheContactLinkGoToXdgOpenAloneAndAreReaped) {
  const std::string contact(contact_mailto());
  ASSERT_TRUE(contact.starts_with("mailto:"));
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://example.com/a?b=c d", true},
      {"https://", true},
      {contact, true},
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"https:/example.com", false},
      {"file:///etc/passwd", false},
      {contact + "x", false},
      {"mailto:someone@example.com", false},
      {"--help", false},
      {"", false},
  };
  auto& children = app.processes.children;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared for each case, so that children[0] is the process of this link and an empty list
    // proves that a refused one started nothing.
    children.clear();
    auto opened = open_external(app.processes, c.url, reap_here);
    if (!c.opened) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), "只允许打开 https 链接");
      EXPECT_TRUE(children.empty());
      continue;
    }
    ASSERT_TRUE(opened);
    ASSERT_EQ(children.size(), 1u);
    // The whole argument list is compared: the link, with its space, stays one argument and
    // nothing is added to it.
    EXPECT_EQ(children[0]->argv, (Argv{"xdg-open", c.url}));
    EXPECT_TRUE(children[0]->waited);
    EXPECT_FALSE(children[0]->killed);
  }
  // The link itself is allowed here, so the error comes from the failed start and is passed on
  // unchanged.
  app.processes.fail_spawn = "No such file or directory";
  auto failed = open_external(app.processes, "https://example.com", reap_here);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST_F(OpenExternal, TheProgramsReaperCollectsTheChildOffTheCallingThread) {
  ASSERT_EQ(call("open_external", {{"url", "https://example.com"}}, "settings").json, "null");
  ASSERT_EQ(app.processes.children.size(), 1u);
  const auto child = app.processes.children[0];
  // The child is collected on another thread, so the test polls for it. 15000 rounds of 2 ms bound
  // the wait at about 30 seconds, and the loop ends as soon as the child has been waited for.
  for (int i = 0; i < 15000 && !child->waited; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(child->waited);
}

TEST_F(OpenExternal, HelpPagesAreWrittenPrivatelyAndOpened) {
  struct Case {
    HelpPage page;
    const char* file;
    const char* says;
  } cases[] = {
      {HelpPage::Accessibility, "accessibility.html", "AT-SPI"},
      {HelpPage::ScreenRecording, "screen-recording.html", "X11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    app.processes.children.clear();
    // Writes the page into the help folder and hands its path to xdg-open, with the same reaper as
    // the links.
    ASSERT_TRUE(open_help_page(app.handle, c.page, reap_here));
    const auto path = dir.path() / "help" / c.file;
    ASSERT_EQ(app.processes.children.size(), 1u);
    EXPECT_EQ(app.processes.children[0]->argv, (Argv{"xdg-open", path.string()}));
    EXPECT_NE(test_files::read_file(path).find(c.says), std::string::npos);
    struct stat folder {};
    ASSERT_EQ(::stat((dir.path() / "help").c_str(), &folder), 0);
    // Mode 0700 on the folder keeps other accounts from reaching the pages inside it.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
  }
  for (const char* command : {"open_accessibility_settings", "open_screen_recording_settings"}) {
    EXPECT_EQ(call(command, nlohmann::json::object(), "onboarding").json, "null") << command;
  }
  // Both OCR questions answer true at once, with no grant arranged by the test.
  EXPECT_EQ(call("ocr_permission").json, "true");
  EXPECT_EQ(call("ocr_request_permission").json, "true");
}

TEST_F(OpenExternal, OnlyTheAccessibilityButtonTurnsTheSwitchOnAndThePageSaysWhatItDid) {
  // Starts with the switch off, so the "false" answer and the count of zero turns show that the
  // query merely reads the state.
  app.desktop.switch_on = false;
  EXPECT_EQ(call("accessibility_trusted").json, "false");
  EXPECT_EQ(app.desktop.switch_turns, 0) << "asking must not turn the switch on";
  EXPECT_TRUE(app.processes.children.empty());

  ASSERT_EQ(call("open_accessibility_settings", nlohmann::json::object(), "settings").json, "null");
  EXPECT_EQ(app.desktop.switch_turns, 1);
  EXPECT_EQ(call("accessibility_trusted").json, "true");
  const auto page = dir.path() / "help" / "accessibility.html";
  ASSERT_EQ(app.processes.children.size(), 1u);
  EXPECT_EQ(app.processes.children[0]->argv, (Argv{"xdg-open", page.string()}));
  const std::string opened = test_files::read_file(page);
  // The page depends on the outcome. After a successful turn it reports the switch as on and
  // mentions a restart, and it leaves out the package advice meant for desktops without the bus.
  EXPECT_NE(opened.find("无障碍开关已打开"), std::string::npos);
  EXPECT_NE(opened.find("需要重新启动"), std::string::npos);
  EXPECT_EQ(opened.find("at-spi2-core"), std::string::npos);

  // A desktop without an accessibility bus: nothing to turn, still false, and the page names the
  // package that brings one.
  app.desktop.switch_on = false;
  app.desktop.has_switch = false;
  // The page is written again at the same path, so the package name that was absent above must now
  // be found in it.
  ASSERT_EQ(call("open_accessibility_settings", nlohmann::json::object(), "panel").json, "null");
  EXPECT_EQ(call("accessibility_trusted").json, "false");
  EXPECT_NE(test_files::read_file(page).find("at-spi2-core"), std::string::npos);
}

using Speech = CommandsTest;

TEST_F(Speech, OneSpeechAtATimeAndBlankTextStopsNothing) {
  auto& children = app.processes.children;
  ASSERT_EQ(call("speak_text", {{"text", "  Hello there \n"}}).json, "null");
  ASSERT_EQ(children.size(), 1u);
  // The text reaches the speech program through standard input, trimmed at both ends, and not as
  // an argument.
  EXPECT_EQ(children[0]->standard_input, "Hello there");
  EXPECT_EQ(children[0]->argv.front(), "espeak-ng");

  // The blank text has to be refused before the running speech is stopped, or a mistaken click
  // would silence it.
  EXPECT_EQ(call("speak_text", {{"text", " \t\n"}}).error(), "没有可翻译的内容");
  EXPECT_FALSE(children[0]->killed) << "a refused text leaves the running speech alone";

  ASSERT_EQ(call("speak_text", {{"text", "你好"}}).json, "null");
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(children[0]->killed && children[0]->reaped);
  // Zero others at the start means the first speech had ended before the second process was
  // launched, so the two never overlap.
  EXPECT_EQ(children[1]->others_running_at_start, 0u);

  EXPECT_EQ(call("stop_speaking").json, "null");
  EXPECT_TRUE(children[1]->killed && children[1]->reaped);
  EXPECT_EQ(call("stop_speaking").json, "null");  // nothing running

  app.processes.fail_spawn = "No such file or directory";
  // A failed start gets a prefix in front of the system's own message.
  EXPECT_EQ(call("speak_text", {{"text", "hello"}}).error(), "无法启动朗读：No such file or directory");
}

}  // namespace
}  // namespace kivo::desktop
