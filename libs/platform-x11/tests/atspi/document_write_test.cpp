// Writing into documents whose bridges differ from GTK's: one that counts positions in UTF-16
// units while it calls itself "gtk" (a word processor), one that refuses a step of the write
// part-way, a rich-text editor whose selection runs through the objects inside it, and a terminal
// that marks a child of it focused (a selection over a word processor's paragraphs is in
// paragraph_selection_test.cpp). A peer on the private accessibility bus of with-atspi.sh plays each application
// (document_peer.hpp); it lives in the test process, whose window is in front.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop_complete.hpp"
#include "document_peer.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/selection_seen.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "patient_desktop.hpp"
#include "peer_documents.hpp"
#include "peer_in_front.hpp"
#include "x11_raw_owner.hpp"
#include "x11_test_tools.hpp"
#include "x11_test_window.hpp"

namespace kivo::platform {
namespace {

using testing::PeerObject;
using testing::run;
using testing::wait_until;

const std::string kLine = "Rust and C++ both compile ahead of time to native code.";
const std::string kKept = "KEEP-THIS-LINE";
const std::string kEmojiAnswer =
    "这是一段由测试服务器返回的译文，用来检查流式显示。Second sentence, with “quotes” and emoji 🙂.";

// A document of two paragraphs inside a focused pane; the first paragraph is focused and holds
// the selection [start, end) of `first`.
std::vector<PeerObject> document(const std::string& first, int start, int end, const std::string& second = kKept) {
  return {
      {.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
      {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"pane"}},
      {.name = "pane", .role = ATSPI_ROLE_PANEL, .focused = true, .children = {"document"}},
      {.name = "document", .role = ATSPI_ROLE_DOCUMENT_TEXT, .children = {"first", "second"}},
      {.name = "first",
       .role = ATSPI_ROLE_PARAGRAPH,
       .focused = true,
       .text = first,
       .selection_start = start,
       .selection_end = end},
      {.name = "second", .role = ATSPI_ROLE_PARAGRAPH, .text = second},
  };
}

std::string refusal(std::string_view message) {
  return "写回原文失败：" + std::string(message);
}

class DocumentWriteTest : public testing::PeerInFront {
 protected:
  void SetUp() override {
    PeerInFront::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(copy_to_clipboard(board_, "the user's clipboard").ok());
  }

  Result<ReplaceSeen, core::CoreError> replace(const std::string& grabbed, const std::string& translation) {
    return replace_selection(Desktop{probe_, board_, keys_, clock_}, std::to_string(getpid()), TextOrigin::SelectedText,
                             grabbed, translation);
  }

  X11Pasteboard board_{nullptr, testing::patient_pasteboard()};
  X11KeyEvents keys_;
  testing::StretchedClock clock_{5};
};

// The translation takes the selection's place once, whatever unit the application counts its
// positions in and whatever lies before the selection: a character beyond the 16-bit plane is
// two positions to a word processor that calls its toolkit "gtk". Nothing is pasted.
TEST_F(DocumentWriteTest, TheTranslationTakesTheSelectionsPlaceInTheApplicationsOwnUnits) {
  struct Case {
    const char* name;
    bool utf16;
    std::string before;  // the paragraph's text before the selection
    std::string translation;
  };
  const Case cases[] = {
      {"UTF-16 positions, an emoji in the translation", true, "", kEmojiAnswer},
      {"UTF-16 positions, an emoji before the selection too", true, "🙂 ", kEmojiAnswer},
      {"UTF-16 positions, no emoji", true, "", "“引号”的句子。"},
      {"character positions, an emoji in the translation", false, "", kEmojiAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glong utf16 = 0;
    g_free(g_utf8_to_utf16(c.before.c_str(), -1, nullptr, &utf16, nullptr));
    const int start = static_cast<int>(c.utf16 ? utf16 : g_utf8_strlen(c.before.c_str(), -1));
    const int end = start + static_cast<int>(kLine.size());
    testing::DocumentPeer peer(document(c.before + kLine, start, end), true, {}, {.utf16_positions = c.utf16});
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(read_selected_text(probe_), kLine);
    const auto count = board_.change_count();

    auto replaced = replace(kLine, c.translation);

    EXPECT_TRUE(replaced.ok()) << core::core_error_display(replaced.error());
    EXPECT_EQ(peer.text("first"), c.before + c.translation);
    EXPECT_EQ(peer.text("second"), kKept);
    EXPECT_EQ(board_.change_count(), count) << "pasted";
  }
}

// A write is whole or nothing. An application that takes the translation and then refuses to
// delete the selection has the inserted text deleted again: the document reads as it was, and the
// user is told the write was refused; nothing is pasted, since an edit went out. Where it refuses
// that too, the user is told the document may now hold both texts.
TEST_F(DocumentWriteTest, AWriteRefusedPartWayIsUndoneOrSaysTheDocumentMayHoldBoth) {
  struct Case {
    const char* name;
    int refused_deletes;
    std::string first_after;
    std::string error;
  };
  const Case cases[] = {
      {"the delete refused", 1, kLine, refusal("当前位置不可写入：应用拒绝了写入")},
      {"the delete and its undoing refused", 2, kLine + "第一行。", refusal(kWriteMayHoldBoth)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DocumentPeer peer(document(kLine, 0, static_cast<int>(kLine.size())), true, {},
                               {.refused_deletes = c.refused_deletes});
    ASSERT_TRUE(peer.ready());
    const auto count = board_.change_count();

    auto replaced = replace(kLine, "第一行。");

    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(core::core_error_display(replaced.error()), c.error);
    EXPECT_EQ(peer.text("first"), c.first_after);
    EXPECT_EQ(peer.text("second"), kKept);
    EXPECT_EQ(board_.change_count(), count) << "pasted after an edit went out";
    EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
  }
}

// The element checked is the element written: a second look for the focused element, made for the
// write, could come out otherwise (the focus moved meanwhile, or on a loaded machine the look ran
// out of time and found only PRIMARY), and the write would then take another road, a paste after
// the check. The selection read is still the text translated, so the write goes there.
TEST_F(DocumentWriteTest, TheElementCheckedIsTheElementWritten) {
  testing::DocumentPeer peer(document(kLine, 0, static_cast<int>(kLine.size())), true, {},
                             {.focus_leaves_after_read = true});
  ASSERT_TRUE(peer.ready());
  const auto count = board_.change_count();

  auto replaced = replace(kLine, "第一行。");

  EXPECT_TRUE(replaced.ok()) << core::core_error_display(replaced.error());
  EXPECT_EQ(peer.text("first"), "第一行。");
  EXPECT_EQ(board_.change_count(), count) << "pasted";
}

// On X, PRIMARY is the text last selected, not the selection now: Qt keeps it after the selection
// has gone (End, a click), and a browser does not hand it a selection that a page's script made.
// The selection read is the one the focused text shows now; the application's PRIMARY stands in
// only where the texts show the selection in parts and the two agree: a paragraph's selection that
// the next paragraph does not continue is that paragraph's own, whatever PRIMARY holds.
TEST_F(DocumentWriteTest, TheSelectionReadIsTheOneTheFocusedTextShowsNow) {
  const std::string second = "Both produce fast programs without a virtual machine.";
  struct Case {
    const char* name;
    int start, end;  // the focused text's selection
    bool pane_focused;  // the pane around the document is marked focused too
    std::string primary;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"a field without a selection, the older one in PRIMARY", 0, 0, false, kLine, std::nullopt},
      {"a paragraph without a selection, the older one in PRIMARY", 0, 0, true, kLine, std::nullopt},
      {"a field's start selected, a longer PRIMARY that starts with it", 0, 4, false, kLine, "Rust"},
      {"a paragraph's start selected, a longer PRIMARY that starts with it", 0, 4, true, kLine, "Rust"},
      {"a paragraph's end selected, a PRIMARY that holds it elsewhere", 43, static_cast<int>(kLine.size()), true,
       "native code. Not the next paragraph", "native code."},
      {"a paragraph's end selected, the next showing none, PRIMARY running on into it", 43,
       static_cast<int>(kLine.size()), true, "native code.\n" + second, "native code."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerObject> objects = document(kLine, c.start, c.end, second);
    objects[2].focused = c.pane_focused;
    testing::DocumentPeer peer(objects, true);
    ASSERT_TRUE(peer.ready());
    testing::RawSelectionOwner primary("PRIMARY", testing::offering_text(c.primary));
    ASSERT_TRUE(primary.ok());

    EXPECT_EQ(read_selected_text(probe_), c.read);
  }
}

// A replacement asked for where the focused text shows no selection is refused with the document
// untouched, whatever PRIMARY holds: neither written into the text nor pasted at the caret.
TEST_F(DocumentWriteTest, NoSelectionShownIsNoSelectionWhateverPrimaryHolds) {
  testing::DocumentPeer peer(document(kLine, 0, 0), true);
  ASSERT_TRUE(peer.ready());
  testing::RawSelectionOwner primary("PRIMARY", testing::offering_text(kLine));
  ASSERT_TRUE(primary.ok());
  const auto count = board_.change_count();

  auto replaced = replace(kLine, "第一行。");

  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(core::core_error_display(replaced.error()), refusal(kSelectionChangedMessage));
  EXPECT_EQ(peer.text("first"), kLine);
  EXPECT_EQ(board_.change_count(), count) << "pasted";
}

// A browser's rich-text editor shows each paragraph, and each link inside one, as an object of its
// own, standing in its text as U+FFFC, and offers no editing calls; each object shows its own part
// of the selection. The selection is read from those parts: inside one object the part is the
// selection exactly; over several, PRIMARY, owned by the application, begins and ends with them,
// or the read is unsure. A selection the page's script made (a word selected) is read as that, not
// as the older PRIMARY. Where a paragraph answers that it shows no part of a selection the editor
// shows inside it (as Chromium may), PRIMARY is read when it lies in that paragraph; a paragraph
// whose call failed has said nothing, and PRIMARY does not stand in for it (one not answered in
// time: read_time_limit_test.cpp). The selection is not read-only, and the write goes by the paste,
// no edit sent. Over a selection that cannot be read nothing is written or pasted.
TEST_F(DocumentWriteTest, ARichTextEditorsSelectionIsReadFromItsObjectsAndPastedOver) {
  const std::string object = std::string(kObjectReplacementCharacter);
  const std::string first = "Hello there, this whole paragraph was selected first.";
  const std::string second = "Second one goes too.";
  struct Case {
    const char* name;
    std::string text;  // the focused editor's text
    int start, end;    // its selection
    std::vector<std::string> embedded;
    std::pair<int, int> first_selected, second_selected;
    std::optional<std::string> primary;
    std::optional<std::string> read;
    testing::SelectionCalls first_calls = testing::SelectionCalls::Answered;
  };
  const int first_size = static_cast<int>(first.size());
  const Case cases[] = {
      {"a word the page's script selected, the paragraph in PRIMARY", object + object, 0, 1, {"first", "second"},
       {0, 5}, {0, 0}, first, "Hello"},
      {"a word inside one paragraph, PRIMARY not the application's", object + object, 0, 1, {"first", "second"},
       {6, 11}, {0, 0}, std::nullopt, "there"},
      {"over two paragraphs, PRIMARY holding both", object + object, 0, 2, {"first", "second"}, {13, first_size},
       {0, 6}, "this whole paragraph was selected first.\nSecond",
       "this whole paragraph was selected first.\nSecond"},
      {"over two paragraphs, an older PRIMARY", object + object, 0, 2, {"first", "second"}, {13, first_size},
       {0, 6}, first, std::nullopt},
      {"over two paragraphs, PRIMARY not the application's", object + object, 0, 2, {"first", "second"},
       {13, first_size}, {0, 6}, std::nullopt, std::nullopt},
      {"a sentence with a link inside", "Read " + object + " first.", 0, 13, {"first"}, {0, first_size}, {0, 0},
       "Read " + first + " first.", "Read " + first + " first."},
      {"a paragraph showing no part of a selection inside it, PRIMARY inside it", object + object, 0, 1,
       {"first", "second"}, {0, 0}, {0, 0}, "there, this", "there, this"},
      {"a paragraph showing no part of a selection inside it, PRIMARY elsewhere", object + object, 0, 1,
       {"first", "second"}, {0, 0}, {0, 0}, "Second one", std::nullopt},
      {"over two paragraphs, one showing no part", object + object, 0, 2, {"first", "second"}, {13, first_size},
       {0, 0}, "this whole paragraph was selected first.\nSecond", std::nullopt},
      {"over two paragraphs, a character at the first one's end left out of its part", object + object, 0, 2,
       {"first", "second"}, {13, first_size - 1}, {0, 6}, "this whole paragraph was selected first.\nSecond",
       "this whole paragraph was selected first.\nSecond"},
      {"a paragraph whose selection call fails, PRIMARY inside it", object + object, 0, 1, {"first", "second"},
       {0, 0}, {0, 0}, "there, this", std::nullopt, testing::SelectionCalls::Failing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DocumentPeer peer({{.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
                                {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"page"}},
                                {.name = "page", .role = ATSPI_ROLE_DOCUMENT_WEB, .focused = true, .children = {"editor"}},
                                {.name = "editor",
                                 .role = ATSPI_ROLE_SECTION,
                                 .focused = true,
                                 .children = {"first", "second"},
                                 .text = c.text,
                                 .selection_start = c.start,
                                 .selection_end = c.end,
                                 .editing_calls = false,
                                 .embedded = c.embedded},
                                {.name = "first",
                                 .role = ATSPI_ROLE_PARAGRAPH,
                                 .text = first,
                                 .selection_start = c.first_selected.first,
                                 .selection_end = c.first_selected.second,
                                 .editing_calls = false,
                                 .selection_calls = c.first_calls},
                                {.name = "second",
                                 .role = ATSPI_ROLE_PARAGRAPH,
                                 .text = second,
                                 .selection_start = c.second_selected.first,
                                 .selection_end = c.second_selected.second,
                                 .editing_calls = false}},
                               true);
    ASSERT_TRUE(peer.ready());
    std::optional<testing::RawSelectionOwner> primary;
    if (c.primary) {
      primary.emplace("PRIMARY", testing::offering_text(*c.primary));
      ASSERT_TRUE(primary->ok());
    }

    EXPECT_EQ(read_selected_text(probe_), c.read);
    auto element = probe_.focused_element();
    ASSERT_NE(element, nullptr);
    if (!c.read) {
      EXPECT_EQ(element->read_selection().sight, SelectionSight::Unsure);
      const auto count = board_.change_count();
      EXPECT_FALSE(replace(c.primary.value_or(first), "译文。").ok());
      EXPECT_EQ(peer.text("editor"), c.text);
      EXPECT_EQ(board_.change_count(), count) << "pasted";
      continue;
    }
    EXPECT_EQ(element->is_settable(kSelectedTextAttribute), std::nullopt);
    EXPECT_EQ(element->set_attribute(kSelectedTextAttribute, "译文。"), WriteOutcome::Refused);
    EXPECT_EQ(peer.text("editor"), c.text);
  }
}

// A page nests its text: a picture inside a paragraph, lists inside lists, spans inside links. A
// picture holds no text of the selection and is passed over, the text on either side of it read
// (PRIMARY, owned by the application, beginning and ending with it); objects nested ten deep
// are followed to the text inside.
TEST_F(DocumentWriteTest, ASelectionThroughAPictureOrDeeplyNestedObjectsIsRead) {
  const std::string object = std::string(kObjectReplacementCharacter);
  {
    SCOPED_TRACE("a paragraph with a picture inside");
    const std::string paragraph = "Look " + object + " here, it shows the train.";
    struct Case {
      const char* name;
      std::optional<std::string> primary;
      std::optional<std::string> read;
    };
    const Case cases[] = {
        {"PRIMARY holding the text around it", "Look  here", "Look  here"},
        {"PRIMARY not the application's", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      testing::DocumentPeer peer(testing::page_with_editor({{.name = "first",
                                                    .role = ATSPI_ROLE_PARAGRAPH,
                                                    .children = {"picture"},
                                                    .text = paragraph,
                                                    .selection_start = 0,
                                                    .selection_end = 11,
                                                    .editing_calls = false,
                                                    .embedded = {"picture"}},
                                                   {.name = "picture", .role = ATSPI_ROLE_IMAGE}}));
      ASSERT_TRUE(peer.ready());
      std::optional<testing::RawSelectionOwner> primary;
      if (c.primary) {
        primary.emplace("PRIMARY", testing::offering_text(*c.primary));
        ASSERT_TRUE(primary->ok());
      }
      EXPECT_EQ(read_selected_text(probe_), c.read);
    }
  }
  {
    SCOPED_TRACE("a word inside ten nested objects");
    std::vector<PeerObject> nested;
    for (int level = 1; level <= 10; ++level) {
      const std::string name = "level" + std::to_string(level);
      const std::string inner = level == 10 ? "words" : "level" + std::to_string(level + 1);
      nested.push_back({.name = name,
                        .role = level % 2 == 0 ? ATSPI_ROLE_LIST_ITEM : ATSPI_ROLE_LIST,
                        .children = {inner},
                        .text = object,
                        .selection_start = 0,
                        .selection_end = 1,
                        .editing_calls = false,
                        .embedded = {inner}});
    }
    nested.push_back({.name = "words",
                      .role = ATSPI_ROLE_STATIC,
                      .text = "Deep inside a list.",
                      .selection_start = 0,
                      .selection_end = 4,
                      .editing_calls = false});
    testing::DocumentPeer peer(testing::page_with_editor(std::move(nested)));
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(read_selected_text(probe_), "Deep");
  }
}

// A write that could not be seen done is never put right by writing over what the text shows
// later: the user may have typed into it meanwhile. An insert that did not take as sent is undone
// only when what stands where it went reads as the inserted text, cut or padded out to the length
// it was given; more than that may hold what the user typed after it, at the very end of the text
// (where nothing follows to show where the insert ends) or before the text that follows.
TEST_F(DocumentWriteTest, AWriteIsNeverUndoneOverWhatTheUserTyped) {
  {
    SCOPED_TRACE("a whole text taken, then shown with the user's typing");
    testing::DocumentPeer peer(document(kLine, 0, 0), true, {}, {.contents_later = kLine + " typed"});
    ASSERT_TRUE(peer.ready());
    auto element = probe_.focused_element();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(write_attribute(element.get(), clock_, kValueAttribute, "第一行。"), WriteOutcome::RefusedAfterEdit);
    EXPECT_EQ(peer.text("first"), kLine + " typed");
  }
  // An insert of "原生代码。" (five characters, fifteen bytes: the length sent to an application that
  // counts characters) in place of a selection; what the application put there instead.
  const std::string value = "原生代码。";
  const int line_end = static_cast<int>(kLine.size());
  struct Case {
    const char* name;
    int start, end;  // the selection
    std::string landed;
    WriteOutcome outcome;
    std::string after;
  };
  const Case cases[] = {
      {"something else landed at the end of the text", 43, line_end, " typed", WriteOutcome::RefusedAfterEdit,
       kLine + " typed"},
      {"the insert with the user's typing after it, at the end of the text", 43, line_end, value + " typed",
       WriteOutcome::RefusedAfterEdit, kLine + value + " typed"},
      {"the insert with the user's typing after it, before the text that follows", 0, 4, value + " typed",
       WriteOutcome::RefusedAfterEdit, "Rust" + value + " typed" + kLine.substr(4)},
      {"the insert cut short, at the end of the text", 43, line_end, "原生代", WriteOutcome::RefusedAsItWas, kLine},
      {"the insert padded out to the length sent, at the end of the text", 43, line_end, value + "##########",
       WriteOutcome::RefusedAsItWas, kLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DocumentPeer peer(document(kLine, c.start, c.end), true, {}, {.insert_instead = c.landed});
    ASSERT_TRUE(peer.ready());
    auto element = probe_.focused_element();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->set_attribute(kSelectedTextAttribute, value), c.outcome);
    EXPECT_EQ(peer.text("first"), c.after);
  }
}

// A terminal may mark a child of it focused too: any focused object that is a terminal makes the
// copy chord an interrupt there.
TEST_F(DocumentWriteTest, ATerminalThatMarksAChildFocusedIsATerminal) {
  struct Case {
    const char* name;
    AtspiRole outer, inner;
    bool terminal;
  };
  const Case cases[] = {
      {"the terminal and its focused child", ATSPI_ROLE_TERMINAL, ATSPI_ROLE_FILLER, true},
      {"a focused terminal inside a focused pane", ATSPI_ROLE_PANEL, ATSPI_ROLE_TERMINAL, true},
      {"a text inside a pane", ATSPI_ROLE_PANEL, ATSPI_ROLE_TEXT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DocumentPeer peer({{.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
                                {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"outer"}},
                                {.name = "outer", .role = c.outer, .focused = true, .children = {"inner"}},
                                {.name = "inner", .role = c.inner, .focused = true, .text = "ls -l"}},
                               true);
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(probe_.copy_chord_unsafe(), c.terminal);
  }
}

// A terminal shows only part of what it holds on the bus (a selection in its scrollback reads as
// none there): its PRIMARY is the sign of its selection, which a replacement refuses as read-only,
// not as a field that cannot be rewritten whole.
TEST_F(DocumentWriteTest, ATerminalsSelectionItsTextDoesNotShowIsReadOnly) {
  testing::DocumentPeer peer({{.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
                              {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"terminal"}},
                              {.name = "terminal", .role = ATSPI_ROLE_TERMINAL, .focused = true, .text = "$ ls"}},
                             true);
  ASSERT_TRUE(peer.ready());
  testing::RawSelectionOwner selected("PRIMARY", testing::offering_text("293\n294\n295"));
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(read_selected_text(probe_), "293\n294\n295");
  const Desktop desktop{probe_, board_, keys_, clock_};
  auto element = probe_.focused_element();
  auto seen = selection_seen_now(desktop, read_selection(element.get()));
  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.error(), PlatformError::not_writable(kSelectionReadOnly));
}

}  // namespace
}  // namespace kivo::platform
