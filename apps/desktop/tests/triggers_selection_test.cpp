/*
 * Drives translate_selection_thread against simulated applications and checks what comes out:
 * recorded runs, panel errors, shell operations, the pasteboard and the log. A test builds a
 * Fixture, adds SimApps to its desktop, calls press(), then reads the recorders. press() returns
 * once the pool is idle, so the checks that follow need no waiting of their own. The pasteboard
 * starts with known content, so a test can tell that a simulated copy left the user's clipboard as
 * it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using platform::testing::CopyBehaviour;
using platform::testing::SimApp;
using platform::testing::SimField;
using platform::testing::text_item;
using test_files::TempDir;

// Starts from the defaults, so the blacklist is the one setting that differs from a plain Fixture.
Settings with_blacklist(std::vector<std::string> list) {
  Settings s = default_settings();
  s.selection_blacklist = std::move(list);
  return s;
}

// A test application with one focused field.
SimApp editor(std::optional<std::string> title, SimField field, CopyBehaviour copy = CopyBehaviour::nothing()) {
  SimApp app;
  // Without a title the attribute stays as SimApp starts out; the "name unreadable" case below
  // depends on this.
  if (title) app.title = platform::AttributeValue(*title);
  // The tests expect this number back as the string "4242", both as a run's source_app_pid and as
  // the panel owner.
  app.pid = 4242;
  app.field = std::move(field);
  app.on_copy = std::move(copy);
  return app;
}

// `settable` has three states: true, false, and nullopt for an application that gives no answer.
// Replace mode accepts nullopt for a selection but refuses it for a whole field, so the two must
// stay distinct.
SimField selected(std::string text, std::optional<bool> settable = true) {
  SimField f;
  f.selected_text = platform::AttributeValue(std::move(text));
  f.selected_text_settable = settable;
  return f;
}

// Sets no selected text, so replace mode has to fall back to the field's whole value. A nullopt
// value leaves the value attribute unset, which is a different case from a blank string.
SimField caret_in(std::optional<std::string> value, std::optional<bool> value_settable) {
  SimField f;
  if (value) f.value = platform::AttributeValue(*value);
  f.value_settable = value_settable;
  return f;
}

struct Fixture {
  explicit Fixture(Settings settings = default_settings()) : app(dir.path(), std::move(settings)) {
    app.desktop.pasteboard.set_items({text_item("user's clipboard")});
  }
  void press(bool replace) {
    // Calls the trigger's function directly on the test thread, with the current time as the
    // moment of the key press.
    translate_selection_thread(SelectionTrigger{app.handle, std::chrono::steady_clock::now(), replace});
    // Work may still be on the pool when the call above returns; reading the recorders before it
    // is idle would race with it.
    app.pool->wait_idle();
  }
  // Besides collecting the payloads, this checks that each error event was addressed to the panel,
  // so a test that calls it covers the target window too.
  std::vector<nlohmann::json> panel_errors() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.shell->events_named("translate://error")) {
      EXPECT_EQ(e.label, "panel");
      out.push_back(e.json());
    }
    return out;
  }
  // Declared before `app` because members are built in this order and `app` takes the directory's
  // path. Destruction runs in reverse, so the directory outlives the application that uses it.
  TempDir dir;
  testing::TestApp app;
};

// Builds the complete payload, so comparing against it also fails on a missing or an extra key. It
// fits errors without a source text; a test that expects one compares single fields instead.
nlohmann::json error_payload(std::uint64_t id, std::string message, std::vector<std::string> actions = {},
                             std::optional<std::string> permission = std::nullopt) {
  nlohmann::json j{{"requestId", id},
                   {"back", false},
                   {"message", std::move(message)},
                   {"actions", actions},
                   {"needsPermission", permission.has_value()},
                   {"permission", nullptr},
                   {"source", nullptr}};
  // The key is present as null from the start and is overwritten here, so its absence would never
  // match.
  if (permission) j["permission"] = *permission;
  return j;
}

// The list entry is lower case while the title is "KeePassXC", so the refused cases also show that
// letter case does not matter. An application whose name cannot be read counts as not blacklisted,
// and its selection is translated.
TEST(SelectionAction, BlacklistIsCheckedBeforeAnythingIsRead) {
  struct Case {
    std::string name;
    std::vector<std::string> blacklist;
    std::optional<std::string> title;
    bool replace;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"blacklisted, translate", {"keepassxc"}, "KeePassXC", false, true},
      {"blacklisted, replace", {"keepassxc"}, "KeePassXC", true, true},
      {"empty list", {}, "KeePassXC", false, false},
      {"name unreadable", {"keepassxc"}, std::nullopt, false, false},
      {"not on the list", {"keepassxc"}, "gedit", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(with_blacklist(c.blacklist));
    SimApp& target = f.app.desktop.add_app(editor(c.title, selected("secret text")));
    f.press(c.replace);
    if (c.refused) {
      EXPECT_TRUE(target.accesses.empty()) << "nothing is read from a blacklisted application";
      EXPECT_THAT(f.panel_errors(),
                  ::testing::ElementsAre(error_payload(
                      1, "「KeePassXC」在取词黑名单里，没有读取选中的内容。可在设置里调整。", {"open_model_settings"})));
      EXPECT_TRUE(f.app.runs->translations().empty());
      // A refusal still brings up the panel, because that is where the user sees the message.
      EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"move panel 114,218", "show panel"}));
    } else {
      ASSERT_EQ(f.app.runs->translations().size(), 1u);
      EXPECT_EQ(f.app.runs->translations()[0].job.text, "secret text");
      EXPECT_TRUE(f.panel_errors().empty());
    }
  }
}

// Each row is one field state in replace mode. A selection is taken first unless it is read-only;
// with no usable selection the whole field is taken, provided it is known to be rewritable and
// holds no embedded object. Text is compared untrimmed, since what is grabbed is what will be
// replaced: " a b " keeps its outer spaces. Where the current selection cannot be established, the
// row expects a refusal instead of a guess.
TEST(SelectionAction, ReplaceGrabsWhatCanBeWrittenBack) {
  struct Case {
    std::string name;
    SimField field;
    bool trusted;
    std::optional<std::string> text;  // grabbed text, or
    TextOrigin origin;
    std::string error;                // the panel's message
    bool copies = false;              // the copy chord was posted (with the clipboard put back)
    bool chord_copies_only_selection = false;
    bool nothing_selected_now = false;  // the chord copies nothing
  };
  // An application that shows no text: it reads what it last selected (PRIMARY), which may be gone.
  const auto last_selected = [](std::string primary) {
    // Neither the selection nor the value reports whether it can be written, so the outcome hangs
    // on what the copy chord shows.
    SimField f = selected(std::move(primary), std::nullopt);
    f.selection_sight = platform::SelectionSight::LastSelected;
    f.value_settable = std::nullopt;
    return f;
  };
  // Carries no text at all, just the doubt about the selection. The expected result is a refusal,
  // not the "nothing selected" message.
  SimField unsure;
  unsure.selection_sight = platform::SelectionSight::Unsure;
  const std::vector<Case> cases = {
      {"selection settable", selected(" a b ", true), true, " a b ", TextOrigin::SelectedText, ""},
      {"selection, no answer", selected("x", std::nullopt), true, "x", TextOrigin::SelectedText, ""},
      {"selection read-only", selected("x", false), true, std::nullopt, {}, "当前位置不可写入：选中的内容是只读的"},
      {"whole field", caret_in("  whole value\n", true), true, "  whole value\n", TextOrigin::FocusedValue, ""},
      {"blank selection, whole field", [] { auto f = caret_in("v", true); f.selected_text = platform::AttributeValue(std::string(" ")); return f; }(),
       true, "v", TextOrigin::FocusedValue, ""},
      {"field not rewritable", caret_in("v", false), true, std::nullopt, {}, "当前位置不可写入：当前输入框不支持整体改写"},
      // Each object it holds (an image, a footnote anchor) reads as U+FFFC: a rewrite drops it.
      {"field holding an object", caret_in("See note \uFFFC.", true), true, std::nullopt, {},
       "当前位置不可写入：当前输入框不支持整体改写"},
      {"field, no answer", caret_in("v", std::nullopt), true, std::nullopt, {}, "当前位置不可写入：当前输入框不支持整体改写"},
      {"field blank", caret_in(" \t", true), true, std::nullopt, {}, "没有检测到选中的文本"},
      {"field without value", caret_in(std::nullopt, true), true, std::nullopt, {}, "没有检测到选中的文本"},
      {"a selection the focused text cannot show whole", unsure, true, std::nullopt, {},
       "当前位置不可写入：没能确认现在选中的全部文字，已放弃替换"},
      {"no text shown, the chord copies the selection now", last_selected("copied"), true, "copied",
       TextOrigin::SelectedText, "", true, true},
      {"no text shown, nothing selected now: PRIMARY is older", last_selected("copied"), true, std::nullopt, {},
       "当前位置不可写入：当前输入框不支持整体改写", true, true, true},
      {"no text shown, the chord copies other text than PRIMARY", last_selected("older line"), true,
       std::nullopt, {}, "当前位置不可写入：没能确认现在选中的全部文字，已放弃替换", true, true},
      {"no text shown, a chord that would not tell", last_selected("copied"), true, std::nullopt, {},
       "当前位置不可写入：这个应用没有通过辅助功能显示它的文字，看不到现在选中的是什么，已放弃替换。"
       "打开辅助功能开关后重新启动这个应用，即可替换选中的文字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.app.desktop.trusted = c.trusted;
    // The chord yields "copied" unless the row says nothing is selected. For the LastSelected rows
    // that text is compared with PRIMARY: "copied" against "copied" is accepted, while "older
    // line" against "copied" is refused because PRIMARY is out of date.
    SimApp& target = f.app.desktop.add_app(editor(
        "gedit", c.field, c.nothing_selected_now ? CopyBehaviour::nothing() : CopyBehaviour::text("copied")));
    // When this is false, a copied text would prove nothing about the selection, as the chord
    // might copy something else. The last row therefore expects that no chord is posted.
    target.copies_only_selection = c.chord_copies_only_selection;
    f.press(true);
    auto handed = f.app.runs->translations();
    if (c.text) {
      ASSERT_EQ(handed.size(), 1u);
      EXPECT_EQ(handed[0].job.text, *c.text);
      EXPECT_EQ(handed[0].job.origin, c.origin);
      EXPECT_EQ(handed[0].job.mode, TranslationMode::SilentReplace);
      EXPECT_EQ(handed[0].source_app_pid, "4242");
      EXPECT_EQ(handed[0].request_id, 1u);
      EXPECT_TRUE(f.panel_errors().empty());
    } else {
      EXPECT_TRUE(handed.empty());
      EXPECT_THAT(f.panel_errors(), ::testing::ElementsAre(error_payload(1, c.error)));
    }
    EXPECT_EQ(!f.app.desktop.posted.empty(), c.copies) << "replace mode copies only where no text shows the selection";
    // Checked for every row, so a refusal after the chord was posted must restore the clipboard
    // just as a success does.
    EXPECT_EQ(f.app.desktop.pasteboard.items, std::vector<platform::PasteboardItem>{text_item("user's clipboard")});
  }
}

// The field has a selection that could be grabbed, so the missing trust is the sole reason for the
// error. Its payload names the permission and offers no actions.
TEST(SelectionAction, WithoutTrustBothModesAskForThePermission) {
  for (bool replace : {false, true}) {
    Fixture f;
    f.app.desktop.trusted = false;
    f.app.desktop.add_app(editor("gedit", selected("x")));
    f.press(replace);
    EXPECT_THAT(f.panel_errors(),
                ::testing::ElementsAre(error_payload(1, "需要系统权限：辅助功能", {}, "accessibility")));
    EXPECT_TRUE(f.app.runs->translations().empty());
  }
}

TEST(SelectionAction, TranslateCapturesTheSelectionAsIs) {
  {
    // Accessibility finds only white space; the copy gives it back and it is translated as is.
    Fixture f;
    f.app.desktop.add_app(editor("xterm", selected("   "), CopyBehaviour::text("   ")));
    f.press(false);
    auto handed = f.app.runs->translations();
    ASSERT_EQ(handed.size(), 1u);
    // Compares the whole job with a freshly made one, so a changed default in any compared field
    // shows up here.
    EXPECT_EQ(handed[0].job, [] {
      auto job = new_translation_job("   ", TranslationMode::Selection);
      return job;
    }());
    // Translate mode passes no pid with the run, unlike replace mode, which hands over "4242".
    EXPECT_EQ(handed[0].source_app_pid, std::nullopt);
    EXPECT_FALSE(handed[0].cancel->load());
    EXPECT_EQ(f.app.desktop.pasteboard.items, std::vector<platform::PasteboardItem>{text_item("user's clipboard")});
  }
  {
    Fixture f;
    // Neither accessibility nor the copy yields text, so the press ends in an error, and the
    // clipboard must still be restored.
    f.app.desktop.add_app(editor("xterm", SimField{}, CopyBehaviour::nothing()));
    f.press(false);
    EXPECT_THAT(f.panel_errors(), ::testing::ElementsAre(error_payload(1, "没有检测到选中的文本")));
    EXPECT_EQ(f.app.desktop.pasteboard.items, std::vector<platform::PasteboardItem>{text_item("user's clipboard")});
  }
}

// The blacklist refuses the second press before it reads anything, yet that press must already
// have taken over from the first. The refusal carries request id 2, which shows that refused
// presses use up an id as well.
TEST(SelectionAction, ARefusedSecondPressStillCancelsTheFirst) {
  Fixture f(with_blacklist({"keepassxc"}));
  SimApp& editor_app = f.app.desktop.add_app(editor("gedit", selected("first")));
  SimApp& vault = f.app.desktop.add_app(editor("KeePassXC", selected("secret")));
  f.press(false);
  auto first = f.app.runs->translations();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].cancel->load());

  // The first press went to the editor; focus moves to the blacklisted application just for the
  // second one.
  f.app.desktop.focus(&vault);
  f.press(false);
  // `first` was copied before the second press, but the flag sits behind a pointer, so the copy
  // sees the cancellation.
  EXPECT_TRUE(first[0].cancel->load());
  ASSERT_EQ(f.panel_errors().size(), 1u);
  EXPECT_EQ(f.panel_errors()[0]["requestId"], 2);
  (void)editor_app;
}

TEST(SelectionAction, ShowsThePanelRecordsItsOwnerAndWritesTheTimingLines) {
  Fixture f;
  f.app.desktop.add_app(editor("gedit", selected("hello")));
  ::testing::internal::CaptureStderr();
  f.press(false);
  std::string log = ::testing::internal::GetCapturedStderr();
  // regex_match has to cover the whole log, so an extra line, a missing line or a swapped order
  // fails the test.
  EXPECT_TRUE(std::regex_match(
      log, std::regex("kivo: 取词耗时 [0-9]+ms\nkivo: 唤起耗时 [0-9]+ms（按键→浮窗出现，不含取词以外的模型响应）\n")))
      << log;
  EXPECT_EQ(*f.app.state->panel_owner.lock(), "4242");
  EXPECT_EQ(f.app.shell->operations(), (std::vector<std::string>{"move panel 114,218", "show panel"}));

  // With nothing to grab, the first timing line is marked as failed, but the second must still
  // appear because the panel is shown for errors too.
  Fixture failing;
  failing.app.desktop.add_app(editor("gedit", SimField{}));
  ::testing::internal::CaptureStderr();
  failing.press(false);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      log, std::regex("kivo: 取词耗时 [0-9]+ms（失败）\nkivo: 唤起耗时 [0-9]+ms（按键→浮窗出现，不含取词以外的模型响应）\n")))
      << log;
}

// The run fails after the text was captured. The message must reach both the log and the panel, so
// that the request does not stay open without an answer.
TEST(SelectionAction, ARunThatFailsUnexpectedlyStillEndsItsRequest) {
  Fixture f;
  f.app.desktop.add_app(editor("gedit", selected("hello")));
  f.app.runs->fail_with("设置锁不应中毒");
  ::testing::internal::CaptureStderr();
  f.press(false);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("kivo: 设置锁不应中毒"), std::string::npos);
  auto errors = f.panel_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"], "设置锁不应中毒");
  EXPECT_EQ(errors[0]["actions"], nlohmann::json::array());
  // The captured text is returned with the error, which is why this payload is checked field by
  // field: error_payload sets the source to null.
  EXPECT_EQ(errors[0]["source"], "hello");
}

}  // namespace
}  // namespace kivo::desktop
