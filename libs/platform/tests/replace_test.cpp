/*
 * Checks how a translation is written back over the text it was made from. replace_selection must
 * find the recorded application focused, the process trusted, the target writable and its text
 * still equal to what was grabbed before it writes. A selection whose write is refused with no
 * edit made is pasted over instead, except in a terminal; a whole field is not. The simulated
 * application logs attribute accesses and pastes, so the tests can check what was left untouched
 * as well as the outcome. The helpers for the guard, the application match and the surrounding
 * blanks are also tested alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivo/core/transport.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"

namespace kivo::platform {
namespace {

using core::CoreError;
using testing::SimApp;
using testing::SimDesktop;
using testing::SimField;

// The guard compares bytes, not what a reader sees: the two forms of é differ, three bytes against
// two. Text that can no longer be read fails even when the grabbed text was empty, because missing
// is not the same as empty. The kind decides which message a failure carries.
TEST(ReplaceGuardTest, PassesOnlyOnByteEqualText) {
  struct Case {
    ReplaceGuardKind kind;
    std::optional<std::string> current;
    std::string grabbed;
    std::optional<std::string> failure;  // none: passes
  };
  const std::string sel = "选区在翻译期间变了，已放弃替换";
  const std::string field = "输入框内容在翻译期间变了，已放弃替换";
  // The row with an embedded NUL spells out its length of 4; without it the string would end at
  // "ab" and equal the grabbed text.
  const Case cases[] = {
      {ReplaceGuardKind::Selection, "hello", "hello", std::nullopt},
      {ReplaceGuardKind::FieldValue, "", "", std::nullopt},
      {ReplaceGuardKind::Selection, "hello ", "hello", sel},  // a trailing blank counts
      {ReplaceGuardKind::Selection, "Hello", "hello", sel},   // no case folding
      {ReplaceGuardKind::Selection, "e\xCC\x81", "\xC3\xA9", sel},  // no normalisation
      {ReplaceGuardKind::Selection, std::nullopt, "", sel},
      {ReplaceGuardKind::FieldValue, std::nullopt, "abc", field},
      {ReplaceGuardKind::FieldValue, std::string("ab\0c", 4), "ab", field},
  };
  for (const auto& c : cases) {
    auto result = check_replace_guard(c.kind, c.current, c.grabbed);
    if (!c.failure) {
      EXPECT_TRUE(result.ok()) << c.grabbed;
    } else {
      ASSERT_FALSE(result.ok()) << c.grabbed;
      EXPECT_EQ(result.error(), PlatformError::other(*c.failure));
    }
  }
}

// The recorded pid comes first and the current one second. With none recorded there is nothing to
// compare and the check passes; once one is recorded, a missing current pid counts as a different
// application.
TEST(ReplaceGuardTest, SameAppRule) {
  using P = std::optional<std::string>;
  EXPECT_TRUE(is_same_app(P(), P()));
  EXPECT_TRUE(is_same_app(P(), P("12")));
  EXPECT_FALSE(is_same_app(P("12"), P()));
  EXPECT_TRUE(is_same_app(P("12"), P("12")));
  // The pids are compared as text, not as numbers, so a leading zero makes them differ.
  EXPECT_FALSE(is_same_app(P("12"), P("012")));
}

// One row of the table below. The defaults describe a plain, successful write over a selection, so
// a row names mainly what departs from that. The default value "the cat sat" is not the grabbed
// "cat", so a whole-value row that should get past the guard has to set its own.
struct Scenario {
  const char* name{};
  std::optional<std::string> recorded_pid{};
  TextOrigin origin{};
  bool trusted = true;
  // Three states: writable, read-only, and empty for undetermined. The last is not treated like
  // read-only for a selection.
  std::optional<bool> selection_settable = true;
  std::optional<bool> value_settable = true;
  std::optional<AttributeValue> current_selection = AttributeValue("cat");
  std::optional<AttributeValue> current_value = AttributeValue("the cat sat");
  bool refuses = false;
  bool terminal = false;
  // none: success
  bool want_pasted = false;  // the success came by a guarded paste
  // Left empty, the call must succeed: by a direct write, or by a paste if want_pasted is set.
  std::optional<CoreError> want{};
  // whether the target attribute was read, and whether a write was attempted
  bool want_read = true;
  // A write the application refuses still counts as an attempt.
  bool want_write_attempt = true;
};

TEST(ReplaceSelectionTest, StepsAndRefusals) {
  auto failed = [](const std::string& text) { return CoreError::write_back_failed(text); };
  // A different application, missing trust or a read-only target stops the call before the text is
  // read; changed text stops it after the read and before the write. An undetermined selection is
  // still tried and can fall back to a paste, while an undetermined whole field is refused at
  // once. The terminal row gets as far as the refused write and then reports the selection as
  // read-only instead of pasting.
  const Scenario scenarios[] = {
      {.name = "selection replaced", .recorded_pid = "300", .origin = TextOrigin::SelectedText},
      {.name = "whole value replaced", .recorded_pid = "300", .origin = TextOrigin::FocusedValue,
       .current_selection = std::nullopt, .current_value = AttributeValue("cat")},
      {.name = "no pid recorded still proceeds", .recorded_pid = std::nullopt,
       .origin = TextOrigin::SelectedText},
      {.name = "another application has the focus", .recorded_pid = "299",
       .origin = TextOrigin::SelectedText, .want = CoreError::target_app_changed(),
       .want_read = false, .want_write_attempt = false},
      {.name = "not trusted", .recorded_pid = "300", .origin = TextOrigin::SelectedText,
       .trusted = false, .want = failed("需要系统权限：辅助功能"), .want_read = false,
       .want_write_attempt = false},
      {.name = "read-only selection", .recorded_pid = "300", .origin = TextOrigin::SelectedText,
       .selection_settable = false, .want = failed("当前位置不可写入：选中的内容是只读的"),
       .want_read = false, .want_write_attempt = false},
      {.name = "read-only field", .recorded_pid = "300", .origin = TextOrigin::FocusedValue,
       .value_settable = false, .want = failed("当前位置不可写入：当前输入框不支持整体改写"),
       .want_read = false, .want_write_attempt = false},
      {.name = "undetermined field is refused unread", .recorded_pid = "300",
       .origin = TextOrigin::FocusedValue, .value_settable = std::nullopt,
       .want = failed("当前位置不可写入：当前输入框不支持整体改写"), .want_read = false,
       .want_write_attempt = false},
      {.name = "undetermined selection is attempted, then pasted over", .recorded_pid = "300",
       .origin = TextOrigin::SelectedText, .selection_settable = std::nullopt, .refuses = true,
       .want_pasted = true},
      {.name = "nothing is pasted into a terminal", .recorded_pid = "300",
       .origin = TextOrigin::SelectedText, .selection_settable = std::nullopt, .refuses = true,
       .terminal = true, .want = failed("当前位置不可写入：选中的内容是只读的")},
      {.name = "selection grew a trailing blank", .recorded_pid = "300",
       .origin = TextOrigin::SelectedText, .current_selection = AttributeValue("cat "),
       .want = failed("选区在翻译期间变了，已放弃替换"), .want_write_attempt = false},
      {.name = "selection gone", .recorded_pid = "300", .origin = TextOrigin::SelectedText,
       .current_selection = std::nullopt, .want = failed("选区在翻译期间变了，已放弃替换"),
       .want_write_attempt = false},
      {.name = "field value became a number", .recorded_pid = "300",
       .origin = TextOrigin::FocusedValue, .current_value = AttributeValue(3.0),
       .want = failed("输入框内容在翻译期间变了，已放弃替换"), .want_write_attempt = false},
      {.name = "application refuses the written selection: pasted over", .recorded_pid = "300",
       .origin = TextOrigin::SelectedText, .refuses = true, .want_pasted = true},
      {.name = "application refuses the whole value: never pasted", .recorded_pid = "300",
       .origin = TextOrigin::FocusedValue, .current_value = AttributeValue("cat"), .refuses = true,
       .want = failed("当前位置不可写入：应用拒绝了写入")},
  };
  for (const auto& s : scenarios) {
    SimDesktop sim;
    auto& app = sim.add_app(SimApp{.title = AttributeValue("Editor"),
                                   .pid = 300,
                                   .field = SimField{.selected_text = s.current_selection,
                                                     .value = s.current_value,
                                                     .selected_text_settable = s.selection_settable,
                                                     .value_settable = s.value_settable,
                                                     .refuses_writes = s.refuses},
                                   .terminal = s.terminal});
    sim.trusted = s.trusted;
    const bool selection = s.origin == TextOrigin::SelectedText;
    const std::string attribute(selection ? kSelectedTextAttribute : kValueAttribute);
    // Copies taken before the call, because the application is changed in place and app refers to
    // it.
    const auto before = app.field->selected_text;
    const auto before_value = app.field->value;

    auto result = replace_selection(sim.desktop(), s.recorded_pid, s.origin, "cat", "猫");

    // A paste is checked through the application's record of pasted texts; a direct write must
    // show in the field and leave that record empty.
    if (s.want_pasted) {
      EXPECT_TRUE(result.ok()) << s.name;
      EXPECT_EQ(app.pasted, std::vector<std::string>{"猫"}) << s.name;
    } else if (!s.want) {
      EXPECT_TRUE(result.ok()) << s.name;
      EXPECT_EQ(selection ? app.field->selected_text : app.field->value, AttributeValue("猫"))
          << s.name;
      EXPECT_TRUE(app.pasted.empty()) << s.name;
    } else {
      ASSERT_FALSE(result.ok()) << s.name;
      EXPECT_EQ(result.error(), *s.want) << s.name;
      // A failure leaves both attributes as they were, not only the one aimed at, and posts no key
      // events.
      EXPECT_EQ(app.field->selected_text, before) << s.name;
      EXPECT_EQ(app.field->value, before_value) << s.name;
      EXPECT_TRUE(sim.posted.empty()) << s.name;
    }
    // Log entries read like "write AXValue", so the search joins the verb to the attribute that
    // the origin selects.
    auto accessed = [&](const std::string& what) {
      return std::find(app.accesses.begin(), app.accesses.end(), what + " " + attribute) !=
             app.accesses.end();
    };
    EXPECT_EQ(accessed("read"), s.want_read) << s.name;
    EXPECT_EQ(accessed("write"), s.want_write_attempt) << s.name;
  }
}

// A write is whole or nothing, and a refused one is followed by the paste only when no edit went
// out. A field that altered the translation (kept part of it, rewrote its line breaks) has the
// edit undone and the document read back as it was: refused, and not pasted over, since an edit
// went out. Where the field will not take the old text back, the user is told that the document
// may hold both texts, never that the write was refused.
TEST(ReplaceSelectionTest, AWriteIsWholeOrNothingAndPastedOnlyWhenNoEditWentOut) {
  // One way a field can treat a written selection. The selection holds "cat" at the start of each
  // row, whatever else the field is set to do.
  struct Case {
    const char* name;
    SimField field;
    std::string translation;
    std::string selection_after;  // what the written selection holds afterwards
    std::optional<std::string> error;  // none: pasted over
  };
  const std::string refused = "写回原文失败：当前位置不可写入：应用拒绝了写入";
  const std::string both = "写回原文失败：没能确认写入是否完成，文档里现在可能同时有原文和译文";
  // With a limit of 4, "the cat" is cut to "the ". The old "cat" has 3 characters and fits, so it
  // can be put back and the write counts as refused. When the field will not take it back, "the "
  // stays in the document and the message has to admit that. Only the first row leaves the field
  // unedited, and so only that one may be pasted over.
  const Case cases[] = {
      {"refused, untouched", SimField{.refuses_writes = true}, "the cat", "cat", std::nullopt},
      {"cut to a length limit, put back", SimField{.max_length = 4}, "the cat", "cat", refused},
      {"line breaks rewritten, put back", SimField{.single_line = true}, "the\ncat", "cat", refused},
      {"cut, and the old text not taken back", SimField{.max_length = 4, .refuses_put_back = true}, "the cat",
       "the ", both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    // The row is const, so the field is copied before the selection is filled in.
    SimField field = c.field;
    field.selected_text = AttributeValue("cat");
    auto& app = sim.add_app(SimApp{.pid = 300, .field = field});
    sim.pasteboard.set_items({testing::text_item("the user's own")});

    auto result = replace_selection(sim.desktop(), std::string("300"), TextOrigin::SelectedText, "cat",
                                    c.translation);

    // In the pasted row this is still "cat", because the simulated application records a paste in
    // its pasted list and leaves the field alone.
    EXPECT_EQ(app.field->selected_text, AttributeValue(c.selection_after));
    // A paste goes through the pasteboard, so the user's own contents have to be back afterwards.
    EXPECT_EQ(sim.pasteboard.read_string(), "the user's own");
    if (!c.error) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(app.pasted, std::vector<std::string>{c.translation});
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(core::core_error_display(result.error()), *c.error);
      EXPECT_TRUE(app.pasted.empty());
      EXPECT_TRUE(sim.posted.empty());
      // Once an edit went out the pasteboard must not be used at all, not even borrowed and
      // restored.
      EXPECT_EQ(sim.pasteboard.operations.size(), 0u);
    }
  }
}

// An application that takes a write at once but shows it only later is waited for, and never
// pasted over: once the write lands the translation is there exactly once.
TEST(ReplaceSelectionTest, AWriteShownLateIsWaitedForAndNeverPastedOver) {
  using namespace std::chrono_literals;
  // The longest time a write is waited for: the number of checks times the pause between them.
  const auto wait = kWriteSettleChecks * kWriteSettleInterval;
  struct Case {
    const char* name;
    TextOrigin origin;
    std::chrono::milliseconds delay;
    bool written;  // shown while it is waited for
  };
  // A delay equal to the whole wait must still be seen, so the last look has to come after the
  // last pause. With 50ms more the write lands after that look, and the call returns without
  // knowing the outcome.
  const Case cases[] = {
      {"selection shown soon", TextOrigin::SelectedText, 120ms, true},
      {"whole value shown soon", TextOrigin::FocusedValue, 120ms, true},
      {"selection shown at the last look", TextOrigin::SelectedText, wait, true},
      {"selection shown after the wait", TextOrigin::SelectedText, wait + 50ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    auto& app = sim.add_app(SimApp{.pid = 300,
                                   .field = SimField{.selected_text = AttributeValue("cat"),
                                                     .value = AttributeValue("cat"),
                                                     .write_delay = c.delay}});
    sim.pasteboard.set_items({testing::text_item("the user's own")});

    auto result = replace_selection(sim.desktop(), std::string("300"), c.origin, "cat", "the cat");

    if (c.written) {
      EXPECT_TRUE(result.ok());
    } else {
      // It may still land: the user is told to look, not that it was refused.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), CoreError::write_back_failed("没能确认写入是否完成，文档里现在可能同时有原文和译文"));
    }
    // The wait is bounded, also for the write that is not seen in time.
    EXPECT_LE(sim.clock.total_slept(), wait);
    // Moves the clock far enough for the late write to land too, so the checks below see the final
    // document in each row.
    sim.clock.advance(c.delay);
    const auto& written = c.origin == TextOrigin::SelectedText ? app.field->selected_text : app.field->value;
    EXPECT_EQ(written, AttributeValue("the cat"));
    // This matters most for the row that timed out: a paste on top of a write that lands later
    // would put the translation in twice.
    EXPECT_TRUE(app.pasted.empty());
    EXPECT_TRUE(sim.posted.empty());
    EXPECT_EQ(sim.pasteboard.operations.size(), 0u);
  }
}

// The result is the grabbed text's leading blanks, the translation without its outer blanks, and
// the grabbed text's trailing blanks.
TEST(KeepSurroundingBlanksTest, TheGrabbedTextsOwnBlanksGoAroundTheTrimmedTranslation) {
  struct Case {
    const char* name;
    std::string grabbed;
    std::string translation;
    std::string want;
  };
  // For "  cat\n" and "\n猫 \n" the translation is trimmed to "猫", then gets the two spaces in
  // front and the line break behind: "  猫\n". Blanks are wider than ASCII, taking in U+3000 and
  // U+00A0 but not U+200B. A line end is copied as it was, so "\r\n" survives a translation that
  // ends in "\n". If the translation is nothing but blanks it is returned unchanged.
  const Case cases[] = {
      {"a paragraph with its break", "native code.\n\n", "译文。", "译文。\n\n"},
      {"the answer's own blanks give way", "  cat\n", "\n猫 \n", "  猫\n"},
      {"no blanks around", "cat", " 猫\n", "猫"},
      {"line ends kept as they were", "\r\nline\r\n", "行\n", "\r\n行\r\n"},
      {"tabs", "\tcell\t", "格", "\t格\t"},
      {"ideographic and no-break spaces", "\u3000段落\u00A0", "paragraph", "\u3000paragraph\u00A0"},
      {"a zero width space is no blank", "\u200Bcat", "猫", "猫"},
      {"blanks inside are the translation's", "a\n\nb\n", "甲\n乙", "甲\n乙\n"},
      {"a blank translation as given", "cat\n", " \n", " \n"},
      {"a blank grabbed text", " \n", "猫", "猫"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_surrounding_blanks(c.grabbed, c.translation), c.want) << c.name;
  }
}

// The model answers without the blanks around its text: a paragraph selected with its break keeps
// the break on both roads, or the next paragraph runs into the translation; a whole field keeps
// its own blanks the same way.
TEST(ReplaceSelectionTest, TheGrabbedTextsBlanksStayAroundTheTranslation) {
  // The same rule seen through replace_selection, where the grabbed text serves twice: with its
  // blanks it must equal the current text to pass the guard, and its blanks then go around the
  // translation.
  struct Case {
    const char* name;
    TextOrigin origin;
    bool refuses;  // the element takes no written text: pasted over
    std::string grabbed;
    std::string want;
  };
  const Case cases[] = {
      {"written selection", TextOrigin::SelectedText, false, "native code.\n\n", "译文。\n\n"},
      {"pasted selection", TextOrigin::SelectedText, true, "\nnative code.\r\n", "\n译文。\r\n"},
      {"whole field", TextOrigin::FocusedValue, false, "  native code.\u3000", "  译文。\u3000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    // Selection and value hold the same text, so one setup serves both origins.
    auto& app = sim.add_app(SimApp{.pid = 300,
                                   .field = SimField{.selected_text = AttributeValue(c.grabbed),
                                                     .value = AttributeValue(c.grabbed),
                                                     .refuses_writes = c.refuses}});
    sim.pasteboard.set_items({testing::text_item("the user's own")});

    auto result =
        replace_selection(sim.desktop(), std::string("300"), c.origin, c.grabbed, "译文。");

    ASSERT_TRUE(result.ok()) << result.error().display();
    // The pasted text needs the blanks just as the written one does, since the paste replaces the
    // whole selection, line breaks included.
    if (c.refuses) {
      EXPECT_EQ(app.pasted, std::vector<std::string>{c.want});
      EXPECT_EQ(sim.pasteboard.read_string(), "the user's own");
    } else {
      const auto& written =
          c.origin == TextOrigin::SelectedText ? app.field->selected_text : app.field->value;
      EXPECT_EQ(written, AttributeValue(c.want));
      EXPECT_TRUE(app.pasted.empty());
    }
  }
}

// A field that holds objects shows each as U+FFFC in its text; rewritten whole as plain text it
// would lose them, so it is refused with nothing written.
TEST(ReplaceSelectionTest, AFieldHoldingAnObjectIsNeverRewrittenWhole) {
  struct Case {
    const char* name;
    std::string value;
    bool rewritten;
  };
  // U+FFFC and U+FFFD are neighbouring code points, but only the first stands for an object. The
  // last row makes sure the check does not take in the replacement character, which is ordinary
  // text.
  const Case cases[] = {
      {"an object inside", "See the note\uFFFC here.", false},
      {"only an object", "\uFFFC", false},
      {"an object at the end", "Figure 1: \uFFFC", false},
      {"a replacement character is text", "caf\uFFFD", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    auto& app =
        sim.add_app(SimApp{.pid = 300, .field = SimField{.value = AttributeValue(c.value)}});

    // The current value is passed as the grabbed text, so the guard has nothing to object to and a
    // refusal can only come from the object in the field.
    auto result = replace_selection(sim.desktop(), std::string("300"), TextOrigin::FocusedValue,
                                    c.value, "译文");

    if (c.rewritten) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(app.field->value, AttributeValue(std::string("译文")));
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              CoreError::write_back_failed("当前位置不可写入：当前输入框不支持整体改写"));
    EXPECT_EQ(app.field->value, AttributeValue(c.value));
    // Unchanged text alone would not prove this, because a write that was undone would look the
    // same. The log shows that none was tried.
    EXPECT_EQ(std::count(app.accesses.begin(), app.accesses.end(), "write AXValue"), 0);
    EXPECT_TRUE(sim.posted.empty());
  }
}

// A blank translation would delete the user's text and be reported as a replacement. Refused
// before anything is read or written, on every road: the selection written or pasted over, the
// whole field.
TEST(ReplaceSelectionTest, ABlankTranslationIsRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* name;
    TextOrigin origin;
    bool refuses;
    std::string translation;
  };
  // The third row needs the wider notion of blank: U+3000 is not an ASCII space, and a check for
  // those alone would let it through and wipe the field.
  const Case cases[] = {
      {"a line break over a written selection", TextOrigin::SelectedText, false, "\n"},
      {"spaces over a pasted selection", TextOrigin::SelectedText, true, " \t \r\n"},
      {"an ideographic space over a whole field", TextOrigin::FocusedValue, false, "\u3000"},
      {"nothing at all", TextOrigin::SelectedText, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    // The field still holds exactly the grabbed "cat\n" and accepts writes in all but the pasted
    // row, so the refusal has to come from the translation itself.
    auto& app = sim.add_app(SimApp{.pid = 300,
                                   .field = SimField{.selected_text = AttributeValue("cat\n"),
                                                     .value = AttributeValue("cat\n"),
                                                     .refuses_writes = c.refuses}});
    const std::vector<PasteboardItem> users = {testing::text_item("the user's own")};
    sim.pasteboard.set_items(users);

    auto result = replace_selection(sim.desktop(), std::string("300"), c.origin, "cat\n", c.translation);

    ASSERT_FALSE(result.ok());
    // The fault is put on the answer, not on the document: this is an unexpected response rather
    // than a failed write-back.
    EXPECT_EQ(result.error(), CoreError::unexpected_response(std::string(core::kEmptyStreamText)));
    // Not even a read is allowed, so the blank check has to come before the guard looks at the
    // field.
    EXPECT_TRUE(app.accesses.empty());
    EXPECT_EQ(app.field->selected_text, AttributeValue("cat\n"));
    EXPECT_EQ(app.field->value, AttributeValue("cat\n"));
    EXPECT_TRUE(app.pasted.empty());
    EXPECT_TRUE(sim.posted.empty());
    EXPECT_TRUE(sim.pasteboard.operations.empty());
    // The whole item list is compared, so a pasteboard that was emptied or refilled with something
    // else would be noticed.
    EXPECT_EQ(sim.pasteboard.items, users);
  }
}

// With a pid recorded, a current one that cannot be had is treated as a change of application,
// following the same-app rule above. The selection still matches the grabbed "cat", so only the
// pid can be the cause.
TEST(ReplaceSelectionTest, PidUnreadableNowIsTargetAppChanged) {
  SimDesktop sim;
  auto& app = sim.add_app(SimApp{.pid = 0, .field = SimField{.selected_text = AttributeValue("cat")}});
  auto result = replace_selection(sim.desktop(), std::string("300"), TextOrigin::SelectedText, "cat", "猫");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), CoreError::target_app_changed());
  // The application is checked before its text, so nothing may be read from one that might be the
  // wrong one.
  EXPECT_TRUE(app.accesses.empty());

  // No focused application at all: the same.
  sim.focus(nullptr);
  // Without a focused application there is no pid to compare with "300", and the call must return
  // the error rather than rely on an element being there.
  result = replace_selection(sim.desktop(), std::string("300"), TextOrigin::SelectedText, "cat", "猫");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), CoreError::target_app_changed());
}

}  // namespace
}  // namespace kivo::platform
