// Writing back over the simulated desktop on its virtual clock: the panel's translation over the
// selection of the application it came from (or refused), the compose window's result pasted into
// its target or left on the pasteboard, and the plain copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands_test_support.hpp"
#include "kivo/core/error.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/write_back.hpp"
#include "kivo/desktop/runs/panel.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using commands_test::CommandsTest;
using platform::testing::SimApp;
using platform::testing::SimField;

constexpr std::int64_t kWriterPid = 4100;
constexpr std::int64_t kOtherPid = 4200;

class WriteBack : public CommandsTest {
 protected:
  WriteBack() {
    // This program (the panel has the focus), the application the text came from, and another.
    self = &app.desktop.add_app(SimApp{.title = std::string("kivo"), .pid = ::getpid(), .field = SimField{}});
    writer = &app.desktop.add_app(SimApp{.title = std::string("Writer"), .pid = kWriterPid,
                                         .field = SimField{.selected_text = std::string("Hallo")}});
    other = &app.desktop.add_app(SimApp{.title = std::string("Other"), .pid = kOtherPid, .field = SimField{}});
  }

  void own_panel_for(std::optional<std::int64_t> pid) {
    *app.state->panel_owner.lock() = pid ? std::optional(std::to_string(*pid)) : std::nullopt;
  }
  std::optional<std::string> selected(SimApp* target) const {
    return platform::ax_value_to_string(target->field->selected_text);
  }
  std::optional<std::string> pasteboard_text() { return app.desktop.pasteboard.read_string(); }

  SimApp* self = nullptr;
  SimApp* writer = nullptr;
  SimApp* other = nullptr;
};

TEST_F(WriteBack, ReplaceSourceBringsTheOwnerForwardFromThePanelAndWritesThere) {
  own_panel_for(kWriterPid);
  auto written = replace_source(app.handle, "Hello", std::string("Hallo"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "null");
  EXPECT_EQ(app.desktop.front_requests, std::vector<std::int64_t>{kWriterPid});
  EXPECT_EQ(selected(writer), "Hello");
  EXPECT_EQ(app.desktop.clock.total_slept(), kActivateCheckInterval + kActivateSettle);

  // Already in front: written directly, nothing activated.
  app.desktop.front_requests.clear();
  ASSERT_TRUE(replace_source(app.handle, "Hi", std::string("Hello")));
  EXPECT_TRUE(app.desktop.front_requests.empty());
  EXPECT_EQ(selected(writer), "Hi");
}

TEST_F(WriteBack, ReplaceSourceRefusals) {
  struct Setup {
    const char* name;
    std::optional<std::int64_t> owner;
    int focus;  // 0 this program, 1 the owner, 2 a third application
    bool trusted;
    std::optional<bool> settable;
    std::string error;
  } cases[] = {
      {"the text came from this program", ::getpid(), 1, true, true,
       std::string(kNotFromAnotherApp)},
      // No recorded owner: nothing says where the text came from, so nothing is written anywhere.
      {"no owner recorded", std::nullopt, 1, true, true, std::string(kNotFromAnotherApp)},
      {"the user moved on to a third application", kWriterPid, 2, true, true, "目标应用已切换，已放弃替换原文"},
      {"no accessibility", kWriterPid, 1, false, true, "写回原文失败：需要系统权限：辅助功能"},
      {"a read-only selection", kWriterPid, 1, true, false, "写回原文失败：当前位置不可写入：选中的内容是只读的"},
  };
  for (const Setup& c : cases) {
    SCOPED_TRACE(c.name);
    own_panel_for(c.owner);
    app.desktop.focus(c.focus == 0 ? self : c.focus == 1 ? writer : other);
    app.desktop.trusted = c.trusted;
    writer->field->selected_text_settable = c.settable;
    app.desktop.front_requests.clear();
    auto answer = replace_source(app.handle, "Hello", std::string("Hallo"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(selected(writer), "Hallo");
    EXPECT_TRUE(other->accesses.empty() || other->accesses.back().rfind("write", 0) != 0);
    EXPECT_TRUE(app.desktop.front_requests.empty());
    EXPECT_TRUE(app.desktop.posted.empty());
  }
}

TEST_F(WriteBack, ReplaceSourceGivesUpOnAnOwnerThatNeverComesForward) {
  own_panel_for(kWriterPid);
  app.desktop.focus(self);
  writer->comes_forward = false;
  auto answer = replace_source(app.handle, "Hello", std::string("Hallo"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "目标应用已切换，已放弃替换原文");
  EXPECT_EQ(app.desktop.clock.total_slept(), kActivateChecks * kActivateCheckInterval);  // about 600 ms
  EXPECT_EQ(selected(writer), "Hallo");
}

TEST_F(WriteBack, AnElementThatRefusesTheTextGetsItPastedOverTheUnchangedSource) {
  own_panel_for(kWriterPid);
  app.desktop.focus(writer);
  writer->field->refuses_writes = true;
  app.desktop.pasteboard.set_items({platform::testing::text_item("the user's own")});
  ASSERT_EQ(call("replace_source", {{"text", "Hello"}, {"source", "Hallo"}}, "panel").json, "null");
  EXPECT_EQ(writer->pasted, std::vector<std::string>{"Hello"});
  EXPECT_EQ(pasteboard_text(), "the user's own");
  EXPECT_TRUE(app.desktop.keys_held().empty());

  struct Refusal {
    const char* name;
    std::optional<std::string> source;
    bool pasteboard_refuses;
    std::string error;
  } refusals[] = {
      {"the selection is no longer the source", "Hallo!", false, "写回原文失败：选区在翻译期间变了，已放弃替换"},
      {"no source to check the selection against", std::nullopt, false, "写回原文失败：选区在翻译期间变了，已放弃替换"},
      {"the pasteboard refuses the text", "Hallo", true, "写回原文失败：剪贴板不可用："},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    app.desktop.posted.clear();
    app.desktop.pasteboard.refuse_writes = r.pasteboard_refuses;
    auto refused = replace_source(app.handle, "Again", r.source);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(r.error)) << refused.error();
    EXPECT_TRUE(app.desktop.posted.empty());
  }
  EXPECT_EQ(writer->pasted.size(), 1u);
}

// The user may select another line while the panel shows the translation of the first: the
// translation goes only over the selection it was made from, byte for byte, on both roads, and
// nothing is written or pasted anywhere else.
TEST_F(WriteBack, ReplaceSourceWritesOnlyOverTheSelectionTheTranslationWasMadeFrom) {
  own_panel_for(kWriterPid);
  app.desktop.focus(writer);
  const std::vector<platform::PasteboardItem> users = {platform::testing::text_item("the user's own")};
  const std::string changed = "写回原文失败：选区在翻译期间变了，已放弃替换";
  const std::string write_access = "write " + std::string(platform::kSelectedTextAttribute);
  struct Case {
    const char* name;
    std::optional<std::string> selection_now;
    std::optional<std::string> source;
    std::optional<std::string> error;  // none: replaced
  };
  const Case cases[] = {
      {"the selection is still the source", "Zeile eins", "Zeile eins", std::nullopt},
      {"another line is selected now", "Zeile zwei", "Zeile eins", changed},
      {"the same line with a blank more", "Zeile eins ", "Zeile eins", changed},
      {"no selection now", std::nullopt, "Zeile eins", changed},
      {"no source to compare with", "Zeile eins", std::nullopt, changed},
  };
  for (bool refuses : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (refuses ? " (pasted over)" : " (written)"));
      writer->field->selected_text = c.selection_now ? std::optional<platform::AttributeValue>(*c.selection_now)
                                                     : std::nullopt;
      writer->field->refuses_writes = refuses;
      writer->pasted.clear();
      writer->accesses.clear();
      app.desktop.posted.clear();
      app.desktop.pasteboard.set_items(users);

      auto answer = replace_source(app.handle, "Line one", c.source);

      EXPECT_EQ(app.desktop.pasteboard.items, users);
      if (!c.error) {
        ASSERT_TRUE(answer) << answer.error();
        if (refuses) {
          EXPECT_EQ(writer->pasted, std::vector<std::string>{"Line one"});
        } else {
          EXPECT_EQ(selected(writer), "Line one");
        }
        continue;
      }
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
      EXPECT_EQ(selected(writer), c.selection_now);
      EXPECT_TRUE(writer->pasted.empty());
      EXPECT_TRUE(app.desktop.posted.empty());
      EXPECT_EQ(std::count(writer->accesses.begin(), writer->accesses.end(), write_access), 0);
    }
  }
}

// Where the application shows no text (a browser on a desktop without the accessibility switch),
// it reads only what it last selected, which it keeps after the selection has gone: the paste
// copies the selection once more and goes only over the source.
TEST_F(WriteBack, ReplaceSourceWhereNoTextIsShownGoesOnlyOverTheSelectionCopiedNow) {
  own_panel_for(kWriterPid);
  app.desktop.focus(writer);
  const std::vector<platform::PasteboardItem> users = {platform::testing::text_item("the user's own")};
  struct Case {
    const char* name;
    std::optional<std::string> copied_now;  // none: nothing is selected now
    std::string primary;
    bool replaced;
    int drops_pastes = 0;  // pastes the application fetches but leaves out, the selection kept
    const char* refusal = "写回原文失败：选区在翻译期间变了，已放弃替换";
    // A clipboard manager fills the clipboard with what PRIMARY holds whenever it is emptied, as
    // one that keeps the two in step does, before the application's copy comes.
    bool manager_fills = false;
    // What the page's copy chord copies after the paste (a code editor copies the caret's line).
    std::optional<std::string> copied_after_paste{};
    const char* reply = "null";
  };
  const Case cases[] = {
      {"the source is selected now", "Zeile eins", "Zeile eins", true},
      {"nothing is selected now, PRIMARY still holds the source", std::nullopt, "Zeile eins", false},
      {"another line is selected now", "Zeile zwei", "Zeile zwei", false},
      // Seen only by the copy chord after it, which still copies the source.
      {"the first paste is left out: pasted once more", "Zeile eins", "Zeile eins", true, 1},
      {"every paste is left out: refused, never said written", "Zeile eins", "Zeile eins", false, 99,
       "写回原文失败：当前位置不可写入：应用拒绝了写入"},
      // The manager's copy of PRIMARY is not the application's: only its own copy shows a selection.
      {"nothing is selected now, a clipboard manager puts PRIMARY on the emptied clipboard", std::nullopt,
       "Zeile eins", false, 0, "写回原文失败：选区在翻译期间变了，已放弃替换", true},
      {"the source is selected now, a clipboard manager puts PRIMARY on the emptied clipboard", "Zeile eins",
       "Zeile eins", true, 0, "", true},
      // No look shows the replacement: the page answers the look after the paste with the caret's line.
      {"the page copies the caret's line after the paste: pasted, said unchecked", "Zeile eins", "Zeile eins", true,
       0, "", false, "Line one\n", R"("pastedUnchecked")"},
  };
  constexpr std::int64_t kManagerPid = 4321;
  auto& board = app.desktop.pasteboard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer->field->selected_text = platform::AttributeValue(c.primary);
    writer->field->selection_sight = platform::SelectionSight::LastSelected;
    writer->field->selected_text_settable = std::nullopt;
    writer->copies_only_selection = true;
    writer->on_copy = c.copied_now ? platform::testing::CopyBehaviour::text(*c.copied_now)
                                   : platform::testing::CopyBehaviour::nothing();
    writer->drops_pastes = c.drops_pastes;
    writer->pasted.clear();
    writer->on_copy_chord = [&c, chords = 0](platform::testing::SimApp& copying) mutable {
      if (++chords == 2 && c.copied_after_paste)
        copying.on_copy = platform::testing::CopyBehaviour::text(*c.copied_after_paste);
    };
    board.set_items(users);
    board.on_owner_change = nullptr;
    if (c.manager_fills) {
      board.on_owner_change = [&, primary = c.primary](const std::vector<platform::PasteboardItem>& now) {
        if (!now.empty()) return;
        app.desktop.clock.schedule_in(std::chrono::milliseconds{2}, [&board, primary, kManagerPid] {
          board.app_copy({platform::testing::text_item(primary)}, kManagerPid);
        });
      };
    }

    auto answer = replace_source(app.handle, "Line one", std::string("Zeile eins"));
    board.on_owner_change = nullptr;

    EXPECT_EQ(app.desktop.pasteboard.items, users);
    if (c.replaced) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.reply);
      EXPECT_EQ(writer->pasted, std::vector<std::string>{"Line one"});
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.refusal);
      EXPECT_TRUE(writer->pasted.empty());
    }
  }
}

// A blank text is no translation: written, it would delete the user's selection. It is refused
// before anything is touched: no application brought forward, nothing read, written or pasted.
TEST_F(WriteBack, ReplaceSourceRefusesABlankTextBeforeTouchingAnything) {
  own_panel_for(kWriterPid);
  app.desktop.focus(self);
  const std::vector<platform::PasteboardItem> users = {platform::testing::text_item("the user's own")};
  app.desktop.pasteboard.set_items(users);
  const std::string no_text =
      core::CoreError::unexpected_response(std::string(core::kEmptyStreamText)).display();
  for (const char* text : {"\n", " \t\r\n", "\u3000", ""}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    auto answer = call("replace_source", {{"text", text}, {"source", "Hallo"}}, "panel");
    EXPECT_EQ(answer.error(), no_text);
  }
  EXPECT_TRUE(app.desktop.front_requests.empty());
  EXPECT_TRUE(writer->accesses.empty());
  EXPECT_EQ(selected(writer), "Hallo");
  EXPECT_TRUE(writer->pasted.empty());
  EXPECT_TRUE(app.desktop.posted.empty());
  EXPECT_EQ(app.desktop.pasteboard.items, users);
  EXPECT_TRUE(app.desktop.pasteboard.operations.empty());
}

// The panel's translation comes without the blanks around the selection it replaces: they stay in
// the document, written or pasted.
TEST_F(WriteBack, ReplaceSourceKeepsTheSelectionsBlanksAroundTheText) {
  own_panel_for(kWriterPid);
  app.desktop.focus(writer);
  app.desktop.pasteboard.set_items({platform::testing::text_item("the user's own")});
  for (bool refuses : {false, true}) {
    SCOPED_TRACE(refuses ? "pasted over" : "written");
    writer->field->selected_text = std::string("Hallo Welt.\n\n");
    writer->field->refuses_writes = refuses;
    auto answer = replace_source(app.handle, "Hello world.", std::string("Hallo Welt.\n\n"));
    ASSERT_TRUE(answer) << answer.error();
    if (refuses) {
      EXPECT_EQ(writer->pasted, std::vector<std::string>{"Hello world.\n\n"});
    } else {
      EXPECT_EQ(selected(writer), "Hello world.\n\n");
    }
  }
  EXPECT_EQ(pasteboard_text(), "the user's own");
}

// An element that took part of the text undoes it, or says the document may hold both texts when
// it cannot; either way an edit went out, and a paste could put the text there twice.
TEST_F(WriteBack, AnElementThatTookPartOfTheTextGetsNoPaste) {
  own_panel_for(kWriterPid);
  app.desktop.focus(writer);
  struct Case {
    const char* name;
    bool refuses_put_back;
    std::string selected_after;
    std::string error;
  } cases[] = {
      {"put back", false, "Hallo", "写回原文失败：当前位置不可写入：应用拒绝了写入"},
      {"not taken back", true, "Hel", "写回原文失败：没能确认写入是否完成，文档里现在可能同时有原文和译文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer->field->selected_text = std::string("Hallo");
    writer->field->max_length = 3;
    writer->field->refuses_put_back = c.refuses_put_back;
    app.desktop.pasteboard.set_items({platform::testing::text_item("the user's own")});
    auto answer = replace_source(app.handle, "Hello", std::string("Hallo"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(selected(writer), c.selected_after);
    EXPECT_TRUE(writer->pasted.empty());
    EXPECT_TRUE(app.desktop.posted.empty());
    EXPECT_EQ(pasteboard_text(), "the user's own");
  }
}

// An element that takes the text at once but shows it only later is waited for, and gets no paste
// on top: the text ends up there exactly once.
TEST_F(WriteBack, AnElementThatShowsTheTextLateGetsNoPaste) {
  own_panel_for(kWriterPid);
  app.desktop.focus(writer);
  app.desktop.pasteboard.set_items({platform::testing::text_item("the user's own")});
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    std::string answer;
  } cases[] = {
      {"shown while waited for", 100ms, "null"},
      {"shown after the wait", 1s, "写回原文失败：没能确认写入是否完成，文档里现在可能同时有原文和译文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer->field->selected_text = std::string("Hallo");
    writer->field->write_delay = c.delay;
    auto answer = replace_source(app.handle, "Hello", std::string("Hallo"));
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer);
    app.desktop.clock.advance(c.delay);
    EXPECT_EQ(selected(writer), "Hello");
    EXPECT_TRUE(writer->pasted.empty());
    EXPECT_TRUE(app.desktop.posted.empty());
    EXPECT_EQ(pasteboard_text(), "the user's own");
  }
}

TEST_F(WriteBack, APasteThatCannotBeMadeSafelyIsRefusedInTheUsersWords) {
  own_panel_for(kWriterPid);
  writer->field->refuses_writes = true;
  struct Refusal {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } refusals[] = {
      {"another application takes the focus before the key",
       [&] { app.desktop.clock.schedule_in(30ms, [&] { app.desktop.focus(other); }); },
       "目标应用已切换，已放弃替换原文"},
      {"the user's clipboard cannot be saved whole", [&] { app.desktop.pasteboard.unreadable_types = {"image/png"}; },
       "写回原文失败：剪贴板里的内容没能完整保存，已放弃替换"},
      {"the application never fetches the paste", [&] { writer->takes_paste = false; },
       "写回原文失败：当前位置不可写入：应用拒绝了写入"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    app.desktop.focus(writer);
    writer->takes_paste = true;
    app.desktop.pasteboard.unreadable_types.clear();
    const std::vector<platform::PasteboardItem> users = {
        {{"image/png", "PNG"}, {std::string(platform::testing::kSimTextType), "the user's own"}}};
    app.desktop.pasteboard.set_items(users);
    r.arrange();
    auto refused = replace_source(app.handle, "Hello", std::string("Hallo"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
    EXPECT_EQ(app.desktop.pasteboard.items, users);
  }
  EXPECT_TRUE(writer->pasted.empty());
}

TEST_F(WriteBack, ComposeCommitCopiesHidesAndPastesIntoItsTarget) {
  app.shell->add_window("compose", testing::RecordedWindow{.visible = true});
  ASSERT_EQ(call("compose_commit", {{"text", "Dear team"}, {"paste", false}}, "compose").json, "null");
  EXPECT_EQ(pasteboard_text(), "Dear team");
  EXPECT_FALSE(app.shell->window("compose")->visible);
  EXPECT_TRUE(app.desktop.posted.empty());

  *app.state->compose_target.lock() = std::to_string(kWriterPid);
  app.desktop.focus(self);
  ASSERT_EQ(call("compose_commit", {{"text", "Dear all"}, {"paste", true}}, "compose").json, "null");
  EXPECT_EQ(writer->pasted, std::vector<std::string>{"Dear all"});
  EXPECT_EQ(*app.state->compose_target.lock(), std::to_string(kWriterPid));  // kept for the next
}

TEST_F(WriteBack, ComposeCommitLeavesTheTextOnThePasteboardWhenTheTargetDoesNotComeBack) {
  for (bool has_target : {false, true}) {
    SCOPED_TRACE(has_target ? "a target that never comes forward" : "no target");
    app.shell->clear_records();
    *app.state->compose_target.lock() =
        has_target ? std::optional(std::to_string(kWriterPid)) : std::nullopt;
    writer->comes_forward = false;
    app.desktop.focus(self);
    const auto slept_before = app.desktop.clock.total_slept();

    auto answer = call("compose_commit", {{"text", "Dear team"}, {"paste", true}}, "compose");
    EXPECT_EQ(answer.error(), kComposeNotPasted);
    EXPECT_EQ(pasteboard_text(), "Dear team");
    EXPECT_TRUE(writer->pasted.empty());
    EXPECT_EQ(app.desktop.clock.total_slept() - slept_before, has_target ? 600ms : 0ms);
    auto errors = app.shell->events_named("translate://error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].label, "panel");
    EXPECT_EQ(errors[0].json()["message"], kComposeNotPasted);
    EXPECT_TRUE(app.shell->window("panel")->visible);
  }
}

TEST_F(WriteBack, ComposeCommitAndCopyRefusals) {
  app.desktop.pasteboard.set_items({platform::testing::text_item("kept")});
  auto blank = call("compose_commit", {{"text", " \n "}, {"paste", true}}, "compose");
  EXPECT_EQ(blank.error(), "没有可翻译的内容");
  EXPECT_EQ(pasteboard_text(), "kept");

  app.desktop.pasteboard.available = false;
  for (const char* command : {"compose_commit", "copy_text"}) {
    auto answer = call(command, {{"text", "x"}, {"paste", false}});
    EXPECT_TRUE(answer.error().starts_with("剪贴板不可用：")) << command << answer.json;
  }
  app.desktop.pasteboard.available = true;
  // An empty text is copied too.
  ASSERT_EQ(call("copy_text", {{"text", ""}}).json, "null");
  EXPECT_EQ(pasteboard_text(), "");
}

TEST(ActivateApp, TextsThatAreNoPositivePidActivateNothing) {
  test_files::TempDir dir;
  testing::TestApp app(dir.path());
  app.desktop.add_app(SimApp{.title = std::string("a"), .pid = 7});
  for (const char* text : {"", "0", "-7", "7x", " 7", "+-7", "99999999999", "abc"}) {
    activate_app(app.handle, text);
    EXPECT_TRUE(app.desktop.front_requests.empty()) << text;
  }
  activate_app(app.handle, "+7");
  EXPECT_EQ(app.desktop.front_requests, std::vector<std::int64_t>{7});
}

}  // namespace
}  // namespace kivo::desktop
