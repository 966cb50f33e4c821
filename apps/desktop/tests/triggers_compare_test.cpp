/*
 * Drives the compare action from the selected text in a simulated app to the recorded run or the
 * notice in the compare window. Most tests call the action on their own thread and then wait for
 * the pool, so results can be read without racing. The last test uses the entry points that start
 * a thread themselves and has to poll instead. The run itself is a recorder, so the tests check
 * what is handed over rather than a comparison's result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using platform::testing::CopyBehaviour;
using platform::testing::SimApp;
using platform::testing::SimField;
using test_files::TempDir;

// The directory is declared before the app because the app is built from its path and must be
// destroyed first.
struct Fixture {
  explicit Fixture(std::vector<std::string> blacklist = {"keepassxc"})
      : app(dir.path(), [&] {
          Settings s = default_settings();
          s.selection_blacklist = std::move(blacklist);
          return s;
        }()) {}
  // Adds an app and gives it the focus. The reference returned is to the desktop's own entry, so a
  // test can later see which accesses were made to it.
  SimApp& focus(std::string title, SimField field, CopyBehaviour copy = CopyBehaviour::nothing()) {
    SimApp a;
    a.title = platform::AttributeValue(std::move(title));
    a.pid = 99;
    a.field = std::move(field);
    a.on_copy = std::move(copy);
    SimApp& added = app.desktop.add_app(std::move(a));
    app.desktop.focus(&added);
    return added;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    // Window label and payload are joined, so one string shows both where a notice went and what
    // it said.
    for (const auto& e : app.shell->events_named("compare://notice")) out.push_back(*e.label + " " + e.payload);
    return out;
  }
  void press() {
    compare_selection_thread(app.handle);
    // The action may leave work on the pool after it returns; the recorded runs are complete only
    // once the pool is idle.
    app.pool->wait_idle();
  }
  TempDir dir;
  testing::TestApp app;
};

SimField with_selection(std::string text) {
  SimField f;
  f.selected_text = platform::AttributeValue(std::move(text));
  return f;
}

TEST(CompareAction, HandsTheSelectionOverAndCancelsTheRunningComparison) {
  Fixture f;
  RequestTicket running = f.app.state->requests.register_request("compare");
  // The field has no selected text, so the text can only come from the simulated copy. It is
  // handed on with its spaces and line break.
  f.focus("gedit", SimField{}, CopyBehaviour::text(" copied \n"));
  f.press();
  auto handed = f.app.runs->compares();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].text, " copied \n");
  // The request registered above took number 1, so the new comparison gets 2 and the old one's
  // cancel flag is set.
  EXPECT_EQ(handed[0].run_id, 2u);
  EXPECT_FALSE(handed[0].cancel->load());
  EXPECT_TRUE(running.cancel->load());
  EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"focus compare", "move compare 780,420"}));
  EXPECT_TRUE(f.notices().empty());
}

TEST(CompareAction, WhatStopsItBeforeTheRunIsANoticeInTheCompareWindow) {
  struct Case {
    std::string name;
    std::string title;
    SimField field;
    bool trusted;
    std::string notice;
  };
  // The blacklist holds "keepassxc" and the title is "KeePassXC", so letter case must not matter.
  // Each row starts from a fresh fixture, hence run number 1 throughout.
  const std::vector<Case> cases = {
      {"blacklisted", "KeePassXC", with_selection("secret"), true,
       R"(compare {"runId":1,"message":"「KeePassXC」在取词黑名单里，没有读取选中的内容。可在设置里调整。"})"},
      {"nothing selected", "gedit", SimField{}, true, R"(compare {"runId":1,"message":"没有检测到选中的文本"})"},
      {"not trusted", "gedit", with_selection("x"), false, R"(compare {"runId":1,"message":"需要系统权限：辅助功能"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.app.desktop.trusted = c.trusted;
    SimApp& target = f.focus(c.title, c.field);
    f.press();
    EXPECT_EQ(f.notices(), std::vector<std::string>{c.notice});
    EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"focus compare", "move compare 780,420"}));
    EXPECT_TRUE(f.app.runs->compares().empty());
    if (c.name == "blacklisted") {
      // The blacklist must be applied before the app is touched; refusing after reading the
      // selection would already be too late.
      EXPECT_TRUE(target.accesses.empty());
    }
  }
}

TEST(CompareAction, ARunThatFailsUnexpectedlyStillTellsTheWindow) {
  Fixture f;
  f.focus("gedit", with_selection("text"));
  f.app.runs->fail_with("术语表锁不应中毒");
  ::testing::internal::CaptureStderr();
  f.press();
  ::testing::internal::GetCapturedStderr();
  // The failure's own message reaches the window under the run's number.
  EXPECT_EQ(f.notices(), std::vector<std::string>{R"(compare {"runId":1,"message":"术语表锁不应中毒"})"});
}

TEST(ActionEntries, RunTheirActionOnAThreadOfTheirOwn) {
  Fixture f;
  f.focus("gedit", with_selection("text"));
  // One at a time: the simulated desktop serves one thread.
  auto wait_for = [&](const std::function<bool()>& handed) {
    // Waiting for the pool alone is not enough, as the new thread may not have queued anything
    // yet. The deadline keeps a lost run from hanging the test; the size checks at the end then
    // report it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handed() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.app.pool->wait_idle();
  };
  spawn_compare_selection(f.app.handle);
  wait_for([&] { return !f.app.runs->compares().empty(); });
  on_silent_replace_action(f.app.handle);
  wait_for([&] { return !f.app.runs->translations().empty(); });
  ASSERT_EQ(f.app.runs->compares().size(), 1u);
  ASSERT_EQ(f.app.runs->translations().size(), 1u);
  EXPECT_EQ(f.app.runs->translations()[0].job.mode, TranslationMode::SilentReplace);
}

}  // namespace
}  // namespace kivo::desktop
