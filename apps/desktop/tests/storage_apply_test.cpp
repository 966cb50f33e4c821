/*
 * Checks how apply_settings and store_app_target_lang save a settings record, replace the one in
 * memory and, for apply_settings, tell the desktop about it. The tests use a real temporary
 * folder, and a recording shell turns every desktop call into a line of text whose order can be
 * compared. The sequence under test is: check and clean the record, write the file, replace the
 * record in force, then do the follow-up work. A failure before the replacement must leave file,
 * memory and desktop as they were. With several threads, the follow-up work must run in the order
 * in which the records were stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivo/desktop/settings/apply.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/settings/write.hpp"
#include "storage_test_support.hpp"

namespace kivo::desktop {
namespace {

using storage_test::TempDir;
using storage_test::read_file;

// Records every call in order as one line of text.
class RecordingShell : public SettingsFollowUp {
 public:
  // The line is recorded before the gate is looked at, so a held call already shows in calls().
  // Only one call is held, because the request is cleared on entry; a second apply's call passes
  // straight through.
  void reregister_hotkeys(const Settings& s) override {
    record("hotkeys " + s.selection_hotkey + "|" + s.compose_hotkey);
    // Lets a test hold one apply inside its follow-up work.
    std::unique_lock<std::mutex> hold(gate_mutex_);
    if (hold_next_hotkeys_) {
      hold_next_hotkeys_ = false;
      inside_ = true;
      // One condition variable serves both directions: this wakes wait_until_held, and release
      // later wakes the wait below. Waiting gives up gate_mutex_, without which release could not
      // set its flag.
      gate_.notify_all();
      gate_.wait(hold, [&] { return released_; });
    }
  }
  void emit_to_all(std::string_view event, std::string payload) override {
    record(std::string(event) + " " + payload);
  }
  void update_tray_icon(std::string_view style, bool template_image) override {
    record("tray " + std::string(style) + (template_image ? " template" : ""));
  }
  void follow_page_theme(std::string_view theme) override { record("page theme " + std::string(theme)); }

  // Returns a copy, so a test can go through it without holding the lock.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
  }

  // Must be called before the apply that is to be held starts. inside_ and released_ are not
  // reset, so one shell object supports a single hold.
  void hold_next_hotkeys() {
    std::lock_guard<std::mutex> hold(gate_mutex_);
    hold_next_hotkeys_ = true;
  }
  // Returns once the held call is inside its follow-up work. If the call got there first, inside_
  // is already true and there is no wait.
  void wait_until_held() {
    std::unique_lock<std::mutex> hold(gate_mutex_);
    gate_.wait(hold, [&] { return inside_; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(gate_mutex_);
    released_ = true;
    gate_.notify_all();
  }

 private:
  // Applies may call from several threads, so the list has its own mutex. It is separate from the
  // gate's, and it is released before a call is held.
  void record(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool hold_next_hotkeys_ = false;
  bool inside_ = false;
  bool released_ = false;
};

// The lock lasts until the copy is complete, so the result is one whole record even while other
// threads are applying theirs.
Settings in_force(SettingsState& state) { return clone_settings(*state.settings.lock()); }

TEST(ApplySettings, WritesFileReplacesRecordThenTellsTheDesktopInOrder) {
  TempDir dir;
  // The test does not create this subfolder, so the write has to.
  SettingsState state(dir / "config");
  RecordingShell shell;
  Settings next;
  next.compose_hotkey = "Alt+Cmd+K";
  next.theme = "dark";
  next.locale = "ja";
  next.ui_scale = 1.25;
  next.tray_icon_style = "brand";
  // No style has this id, so the applied record falls back to "standard".
  next.style_id = "vanished";
  // The entry "a\nb" is split at the line feed into "a" and "b". "A" is then dropped as a repeat
  // of "a" that differs only in case, which leaves {"a", "b"}.
  next.selection_blacklist = {"a\nb", "A"};

  const auto applied = apply_settings(shell, state, next);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(applied->style_id, "standard");
  EXPECT_EQ(applied->selection_blacklist, (std::vector<std::string>{"a", "b"}));
  // Memory, file and returned value must all hold the cleaned record, not the one passed in.
  EXPECT_EQ(in_force(state), *applied);
  EXPECT_EQ(read_file(dir / "config" / "settings.json"), settings_file_text(*applied));
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "hotkeys Ctrl Ctrl|Alt+Cmd+K",
                               "page theme dark",
                               "settings://theme \"dark\"",
                               "settings://locale \"ja\"",
                               "settings://scale 1.25",
                               "tray brand",
                           }));
}

TEST(ApplySettings, SameRecordAgainSkipsOnlyTheHotkeys) {
  TempDir dir;
  SettingsState state(dir.path());
  RecordingShell shell;
  Settings next;
  next.tray_icon_style = "template";
  ASSERT_TRUE(apply_settings(shell, state, next).ok());
  // Five lines instead of six: the hotkeys equal those already in force, so they are not
  // registered again. The other calls are made even when their values are unchanged.
  EXPECT_EQ(shell.calls().size(), 5u);  // default hotkeys unchanged

  // With the file gone, its return can only come from the second apply, which shows that an equal
  // record is still written.
  std::filesystem::remove(dir / "settings.json");
  shell.clear();
  ASSERT_TRUE(apply_settings(shell, state, next).ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json"));  // written again
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "page theme system",
                               "settings://theme \"system\"",
                               "settings://locale \"system\"",
                               "settings://scale 1.0",
                               "tray template template",
                           }));

  // A hotkey that differs only in case or spacing is a change; an untrimmed "template" is not
  // a template image; a scale that is not a number is sent as null.
  next.selection_hotkey = "ctrl ctrl";
  next.tray_icon_style = " template";
  next.ui_scale = std::numeric_limits<double>::quiet_NaN();
  shell.clear();
  ASSERT_TRUE(apply_settings(shell, state, next).ok());
  // "tray  template" has two spaces: one from the recorder and one from the style " template".
  // With the template flag set, the line would end in a further " template".
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "hotkeys ctrl ctrl|Alt+Cmd+A",
                               "page theme system",
                               "settings://theme \"system\"",
                               "settings://locale \"system\"",
                               "settings://scale null",
                               "tray  template",
                           }));
}

// Tries three failures in turn, a refused style id, a failing disk and an oversized record, and
// checks only afterwards that file, memory and desktop are untouched by all of them.
TEST(ApplySettings, RefusedOrUnwrittenRecordChangesNothing) {
  TempDir dir;
  Settings start;
  start.theme = "light";
  SettingsState state(dir.path(), start);
  ASSERT_TRUE(write_settings_file(start, dir.path()).ok());
  const std::string file_before = read_file(dir / "settings.json");
  RecordingShell shell;

  Settings refused;
  refused.theme = "dark";
  // The id "casual" belongs to a built-in style, so the record is refused before anything is
  // written.
  refused.custom_styles = {CustomStyle{"casual", "Mine", "", 0.2f, {}, false}};
  const auto r1 = apply_settings(shell, state, refused);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error(), "预设「Mine」无法保存：「casual」是内置预设的 id，不能再被占用");

  Settings fine;
  fine.theme = "dark";
  fine.selection_hotkey = "Alt+T";
  // The fault function is asked at the steps of a write; a non-zero result makes that step fail
  // with that errno value, and 0 lets it go on. EIO is 5, hence "os error 5" below.
  state.write_fault = [](WriteStep s) { return s == WriteStep::Flush ? EIO : 0; };
  const auto r2 = apply_settings(shell, state, fine);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "Input/output error (os error 5)");
  state.write_fault = {};

  // More than settings.json may hold (it has to fit a configuration export).
  Settings huge = fine;
  // The text alone is as long as the cap, so the file with its keys and quotes around it must
  // exceed it.
  huge.custom_styles = {CustomStyle{"mine", "Mine", std::string(kSettingsFileCap, 'x'), 0.2f, {}, false}};
  const auto r3 = apply_settings(shell, state, huge);
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error(), "设置超过 8 MiB，没有保存");

  EXPECT_EQ(in_force(state), start);
  EXPECT_EQ(read_file(dir / "settings.json"), file_before);
  // The failed flush must not leave a temporary file next to settings.json.
  EXPECT_EQ(storage_test::names_in(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(shell.calls().empty());

  // The same record goes through once the disk works again.
  state.write_fault = {};
  EXPECT_TRUE(apply_settings(shell, state, fine).ok());
  EXPECT_EQ(in_force(state).theme, "dark");
}

TEST(ApplySettings, PoisonedLockEndsTheProgramBeforeAnythingIsSaved) {
  TempDir dir;
  SettingsState state(dir.path());
  // The guard is destroyed while the exception is passing through, and that is what poisons the
  // lock. The exception itself is of no interest and is swallowed.
  try {
    auto guard = state.settings.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  RecordingShell shell;
  // In this style the child process starts the test program afresh and runs this test up to the
  // statement, rather than going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)apply_settings(shell, state, Settings{}), ::testing::ExitedWithCode(101), "kivo: 设置锁不应中毒");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(ApplySettings, FollowUpWorkOfConcurrentAppliesRunsInStoredOrder) {
  TempDir dir;
  SettingsState state(dir.path());
  RecordingShell shell;
  Settings first;
  first.selection_hotkey = "Alt+1";
  first.theme = "first";
  Settings second;
  second.selection_hotkey = "Alt+2";
  second.theme = "second";

  // The first apply stores its record and is held inside its follow-up work; meanwhile the
  // second stores its own. The second's work must not overtake the first's, or the desktop
  // would end with the first's (older) hotkeys, theme and icon.
  shell.hold_next_hotkeys();
  std::thread a([&] { EXPECT_TRUE(apply_settings(shell, state, first).ok()); });
  shell.wait_until_held();
  // The second apply can store its record while the first is still held, so the settings lock must
  // not be kept during follow-up work. Otherwise the loop below would never see "second".
  std::thread b([&] { EXPECT_TRUE(apply_settings(shell, state, second).ok()); });
  while (in_force(state).theme != "second") std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for b to overtake
  shell.release();
  a.join();
  b.join();

  // All six lines of the first come before the six of the second, with no mixing. Both include
  // hotkeys, since "Alt+1" differs from the default and "Alt+2" from "Alt+1".
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "hotkeys Alt+1|Alt+Cmd+A",
                               "page theme first",
                               "settings://theme \"first\"",
                               "settings://locale \"system\"",
                               "settings://scale 1.0",
                               "tray template template",
                               "hotkeys Alt+2|Alt+Cmd+A",
                               "page theme second",
                               "settings://theme \"second\"",
                               "settings://locale \"system\"",
                               "settings://scale 1.0",
                               "tray template template",
                           }));
}

TEST(ApplySettings, ManyConcurrentAppliesLeaveTheDesktopOnTheRecordInForce) {
  TempDir dir;
  SettingsState state(dir.path());
  RecordingShell shell;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Settings s;
        // The theme is different for each of the 40 applies, for example "t2-7", so the last theme
        // line tells exactly which apply finished its work last.
        s.theme = "t" + std::to_string(t) + "-" + std::to_string(i);
        // Only three values occur, for example (2 + 3) % 3 = 2 gives "Alt+2". Neighbouring applies
        // may therefore share a hotkey and skip registering it.
        s.selection_hotkey = "Alt+" + std::to_string((t + i) % 3);
        EXPECT_TRUE(apply_settings(shell, state, s).ok());
      }
    });
  }
  for (auto& th : threads) th.join();

  const Settings final_record = in_force(state);
  std::string last_theme;
  std::string last_page_theme;
  std::string last_hotkeys;
  // Later matches overwrite earlier ones, so each variable ends with the last line of its kind.
  // rfind with position 0 tests for a prefix.
  for (const std::string& call : shell.calls()) {
    if (call.rfind("settings://theme ", 0) == 0) last_theme = call;
    if (call.rfind("page theme ", 0) == 0) last_page_theme = call;
    if (call.rfind("hotkeys ", 0) == 0) last_hotkeys = call;
  }
  EXPECT_EQ(last_theme, "settings://theme \"" + final_record.theme + "\"");
  EXPECT_EQ(last_page_theme, "page theme " + final_record.theme);
  if (final_record.selection_hotkey != "Ctrl Ctrl") {
    EXPECT_EQ(last_hotkeys, "hotkeys " + final_record.selection_hotkey + "|Alt+Cmd+A");
  }
  // The file must hold the same record as memory, so writing and replacing cannot be interleaved
  // between applies.
  EXPECT_EQ(read_file(dir / "settings.json"), settings_file_text(final_record));
}

TEST(ApplySettings, FailedFollowUpDoesNotBlockLaterApplies) {
  // A shell call that throws ends that apply's work, but the next apply still gets its turn.
  class ThrowsOnce : public RecordingShell {
   public:
    void emit_to_all(std::string_view event, std::string payload) override {
      // The flag is set before the throw, so later calls go through. The failing call is not
      // recorded, because the base method is not reached.
      if (!thrown_) {
        thrown_ = true;
        throw std::runtime_error("window gone");
      }
      RecordingShell::emit_to_all(event, std::move(payload));
    }

   private:
    bool thrown_ = false;
  };
  TempDir dir;
  SettingsState state(dir.path());
  ThrowsOnce shell;
  Settings first;
  first.theme = "first";
  // The exception reaches the caller of apply_settings, although the record is already saved and
  // in force.
  EXPECT_THROW((void)apply_settings(shell, state, first), std::runtime_error);
  EXPECT_EQ(in_force(state).theme, "first");  // stored before the follow-up work

  Settings second;
  second.theme = "second";
  // If the throw left the first apply's turn unfinished, this one would wait for it and the join
  // would not return.
  std::thread later([&] { EXPECT_TRUE(apply_settings(shell, state, second).ok()); });
  later.join();
  // The first's work ended at the throw; the second's ran.
  const auto calls = shell.calls();
  // Guards the iterator arithmetic below, which needs at least three lines. No hotkeys lines are
  // expected, since both records keep the defaults.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"page theme first", "page theme second", "settings://theme \"second\""}));
}

TEST(StoreAppTargetLang, WritesBeforeReplacingAndOnlyOnChange) {
  TempDir dir;
  SettingsState state(dir.path());
  EXPECT_TRUE(store_app_target_lang(state, "Mail", "ja"));
  EXPECT_EQ(in_force(state).app_target_langs.at("Mail"), "ja");
  EXPECT_EQ(read_file(dir / "settings.json"), settings_file_text(in_force(state)));

  std::filesystem::remove(dir / "settings.json");
  // False means nothing was stored. It covers both an unchanged language, as here, and a failed
  // write, as at the end of this test.
  EXPECT_FALSE(store_app_target_lang(state, "Mail", "ja"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));  // nothing to write

  // The failure comes at the rename, late in the write. Memory still says "ja" afterwards because
  // it is replaced only once the file is in place.
  state.write_fault = [](WriteStep s) { return s == WriteStep::Rename ? EACCES : 0; };
  EXPECT_FALSE(store_app_target_lang(state, "Mail", "en"));
  EXPECT_EQ(in_force(state).app_target_langs.at("Mail"), "ja");
}

}  // namespace
}  // namespace kivo::desktop
