// The selection a replacement writes over is the one seen now: the focused text's, or, where an
// application shows no text and keeps what it last selected (PRIMARY) after the selection has
// gone, what its copy chord copies when kivo looks, agreeing with PRIMARY. PRIMARY alone never
// lets anything be written.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/selection_seen.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"

namespace kivo::platform {
namespace {

using testing::CopyBehaviour;
using testing::SimApp;
using testing::SimDesktop;
using testing::SimField;

const std::string kLine = "Rust and C++ both compile ahead of time to native code.";
std::vector<PasteboardItem> users_items() { return {testing::text_item("the user's own clipboard")}; }

// A browser on a desktop where it shows no text: what it last selected is `primary`, and its copy
// chord copies `copies` (nothing: nothing is selected now).
SimApp browser(std::optional<std::string> primary, std::optional<std::string> copies) {
  SimField field{.selected_text = primary ? std::optional<AttributeValue>(*primary) : std::nullopt,
                 .value = std::nullopt,
                 .selection_sight = SelectionSight::LastSelected,
                 .selected_text_settable = std::nullopt,
                 .value_settable = std::nullopt,
                 .refuses_writes = true};
  return SimApp{.title = AttributeValue("Chromium"),
                .pid = 300,
                .field = field,
                .on_copy = copies ? CopyBehaviour::text(*copies) : CopyBehaviour::nothing(),
                .copies_only_selection = true};
}

bool chord_posted(const SimDesktop& sim, std::uint16_t key) {
  for (const testing::PostedKey& posted : sim.posted) {
    if (posted.key_down && posted.key_code == key) return true;
  }
  return false;
}

TEST(SelectionSeenTest, OnlyASelectionShownOrCopiedNowIsSeen) {
  struct Case {
    const char* name;
    SimApp app;
    std::optional<std::string> want_seen{};  // none: nothing selected now
    bool want_by_copy = false;
    std::optional<PlatformError> want_error{};
    bool want_copy_chord = false;
    // The user clicked into the application since it last changed its selection; and then
    // selected again.
    bool user_acted = false;
    bool selected_again = false;
  };
  SimApp qt_shown{.pid = 300, .field = SimField{.selected_text = AttributeValue(kLine)}};
  SimApp qt_nothing{.pid = 300, .field = SimField{.selected_text = AttributeValue(std::string())}};
  SimApp writer_unsure{.pid = 300, .field = SimField{.selected_text = std::nullopt,
                                                     .selection_sight = SelectionSight::Unsure}};
  SimApp kwrite_no_text = browser(kLine, kLine + "\n");
  kwrite_no_text.copies_only_selection = false;  // its chord copies the caret's line
  SimApp terminal = browser(kLine, kLine);
  terminal.terminal = true;
  SimApp script_selected = browser(kLine, std::string("Rust"));
  SimApp copied_with_break = browser(kLine, kLine + "\r\n");
  const Case cases[] = {
      {.name = "the focused text shows it", .app = qt_shown, .want_seen = kLine},
      {.name = "the focused text shows none, whatever else", .app = qt_nothing},
      {.name = "the focused text cannot show it whole now", .app = writer_unsure,
       .want_error = PlatformError::not_writable(kSelectionNotSeenWhole)},
      {.name = "no text shown and nothing selected last either", .app = browser(std::nullopt, kLine)},
      {.name = "a browser whose selection is gone: the chord copies nothing", .app = browser(kLine, std::nullopt),
       .want_copy_chord = true},
      {.name = "a browser whose selection is there: the chord copies it, agreeing with PRIMARY",
       .app = browser(kLine, kLine), .want_seen = kLine, .want_by_copy = true, .want_copy_chord = true},
      {.name = "the copy's own line break form does not matter", .app = copied_with_break,
       .want_seen = kLine + "\r\n", .want_by_copy = true, .want_copy_chord = true},
      {.name = "a copy other than PRIMARY (a script's selection) is not sure", .app = script_selected,
       .want_error = PlatformError::not_writable(kSelectionNotSeenWhole), .want_copy_chord = true},
      {.name = "a program whose chord copies the caret's line: PRIMARY alone is not enough",
       .app = kwrite_no_text, .want_error = PlatformError::not_writable(kSelectionNotShown)},
      {.name = "a terminal: its selection is output, and no chord goes there", .app = terminal,
       .want_error = PlatformError::not_writable(kSelectionReadOnly)},
      {.name = "a page copying the caret's line after a click into it: the selection may be gone",
       .app = browser(kLine, kLine), .want_error = PlatformError::not_writable(kSelectionMayBeGone),
       .want_copy_chord = true, .user_acted = true},
      {.name = "the line selected again after the click: seen", .app = browser(kLine, kLine), .want_seen = kLine,
       .want_by_copy = true, .want_copy_chord = true, .user_acted = true, .selected_again = true},
      {.name = "a click with nothing copied is nothing selected, as without the click",
       .app = browser(kLine, std::nullopt), .want_copy_chord = true, .user_acted = true},
  };
  for (const Case& c : cases) {
    SimDesktop sim;
    SimApp& app = sim.add_app(c.app);
    sim.selection_taken(app);
    if (c.user_acted) sim.user_acts(app);
    if (c.selected_again) sim.selection_taken(app);
    sim.pasteboard.set_items(users_items());
    const auto element = sim.focused_element();

    auto seen = selection_seen_now(sim.desktop(), read_selection(element.get()));

    if (c.want_error) {
      ASSERT_FALSE(seen.ok()) << c.name;
      EXPECT_EQ(seen.error(), *c.want_error) << c.name;
    } else {
      ASSERT_TRUE(seen.ok()) << c.name << ": " << platform_error_display(seen.error());
      ASSERT_EQ(seen->has_value(), c.want_seen.has_value()) << c.name;
      if (c.want_seen) {
        EXPECT_EQ((*seen)->text, *c.want_seen) << c.name;
        EXPECT_EQ((*seen)->by_copy, c.want_by_copy) << c.name;
      }
    }
    EXPECT_EQ(chord_posted(sim, kKeyCodeC), c.want_copy_chord) << c.name;
    EXPECT_EQ(sim.pasteboard.items, users_items()) << c.name;
  }
}

// A browser copies a rich-text paragraph selected whole with "\n\n" after it; pasted back, that
// would make an empty paragraph. One break fewer goes back after the translation; a single break,
// or none, as it was.
TEST(SelectionSeenTest, ACopysParagraphBreakGoesBackAsOne) {
  const struct {
    const char* copied;
    const char* want;
  } cases[] = {
      {"Both produce fast programs.\n\n", "两者都生成快速的程序。\n"},
      {"Both produce fast programs.\r\n\r\n", "两者都生成快速的程序。\r\n"},
      {"Both produce fast programs.\n\n\n", "两者都生成快速的程序。\n\n"},
      {"Both produce fast programs.\n", "两者都生成快速的程序。\n"},
      {"  Both produce fast programs.", "  两者都生成快速的程序。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_blanks_of_copy(c.copied, "两者都生成快速的程序。"), c.want) << c.copied;
  }
}

// Where a program shows no text and its chord cannot show the selection, the refusal names the
// accessibility switch only where the switch would make that program show its text (a Qt editor
// off the bus); elsewhere (an Electron editor) it says what happened and nothing more. The same
// holds at the read and right before the paste, should the focus have moved to such a program
// meanwhile; either way nothing is written and no chord is sent.
TEST(SelectionSeenTest, TheRefusalNamesTheSwitchOnlyWhereItHelps) {
  struct Case {
    const char* name;
    bool switch_shows_text;
    std::string_view want;
  };
  const Case cases[] = {
      {"the switch makes it show its text", true, kSelectionNotShown},
      {"it shows none whatever the switch", false, kSelectionNotShownWhateverTheSwitch},
  };
  for (const Case& c : cases) {
    SimApp editor = browser(kLine, kLine + "\n");
    editor.copies_only_selection = false;  // its chord copies the caret's line
    editor.switch_shows_text = c.switch_shows_text;
    const PlatformError refusal = PlatformError::not_writable(c.want);
    {
      SCOPED_TRACE(std::string(c.name) + ", at the read");
      SimDesktop sim;
      sim.add_app(editor);
      sim.pasteboard.set_items(users_items());
      const auto element = sim.focused_element();
      auto seen = selection_seen_now(sim.desktop(), read_selection(element.get()));
      ASSERT_FALSE(seen.ok());
      EXPECT_EQ(seen.error(), refusal);
      EXPECT_FALSE(chord_posted(sim, kKeyCodeC));
    }
    {
      SCOPED_TRACE(std::string(c.name) + ", right before the paste");
      SimDesktop sim;
      SimApp& app = sim.add_app(browser(kLine, kLine));
      sim.pasteboard.set_items(users_items());
      app.copies_only_selection = false;
      app.switch_shows_text = c.switch_shows_text;
      auto result = replace_selection(sim.desktop(), "300", TextOrigin::SelectedText, kLine, "Rust 和 C++ 都预先编译。");
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), core::CoreError::write_back_failed(platform_error_display(refusal)));
      EXPECT_FALSE(chord_posted(sim, kKeyCodeC));
      EXPECT_FALSE(chord_posted(sim, kKeyCodeV));
      EXPECT_TRUE(app.pasted.empty());
    }
    if (c.switch_shows_text) {
      EXPECT_NE(platform_error_display(refusal).find("辅助功能开关"), std::string::npos);
    } else {
      EXPECT_EQ(platform_error_display(refusal).find("开关"), std::string::npos);
    }
  }
}

TEST(SelectionSeenTest, NoChordOverAClipboardThatCannotBeSavedWhole) {
  SimDesktop sim;
  sim.add_app(browser(kLine, kLine));
  sim.pasteboard.set_items({PasteboardItem{{"image/x-pixmap", "0x1a00003"}}});
  sim.pasteboard.owner_held_types = {"image/x-pixmap"};
  const auto element = sim.focused_element();

  auto seen = selection_seen_now(sim.desktop(), read_selection(element.get()));

  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.error(), PlatformError::other(kClipboardNotSavedForRead));
  EXPECT_FALSE(chord_posted(sim, kKeyCodeC));
}

// The whole replacement in a browser that shows no text: the selection is copied once more right
// before the paste. Gone by then (the user clicked elsewhere), nothing is pasted; still there, the
// translation is pasted once over it. The user's clipboard is theirs again either way.
TEST(SelectionSeenTest, TheReplacementCopiesTheSelectionAgainRightBeforeThePaste) {
  struct Case {
    const char* name;
    std::optional<std::string> copies_at_paste;
    std::optional<std::string> primary_at_paste = kLine;
    std::optional<core::CoreError> want{};
    // What the user, or the page, does at the nth copy chord of the replacement (the first right
    // before the paste, the second the look after it).
    int at_chord = 0;
    std::function<void(SimDesktop&, SimApp&)> does{};
    ReplaceSeen want_seen = ReplaceSeen::Replaced;
    std::optional<std::vector<PasteboardItem>> want_clipboard{};
  };
  const std::string translation = "Rust 和 C++ 都预先编译。";
  const auto clicks = [](SimDesktop& sim, SimApp& app) { sim.user_acts(app); };
  const auto changed = core::CoreError::write_back_failed(std::string(kSelectionChangedMessage));
  const Case cases[] = {
      {.name = "still selected: pasted over", .copies_at_paste = kLine},
      {.name = "given up meanwhile: PRIMARY still holds it, the chord copies nothing",
       .copies_at_paste = std::nullopt, .want = changed},
      {.name = "other text selected meanwhile", .copies_at_paste = "KEEP-THIS-LINE",
       .primary_at_paste = "KEEP-THIS-LINE", .want = changed},
      {.name = "a click into the text as the selection is copied right before the paste: nothing pasted",
       .copies_at_paste = kLine, .want = changed, .at_chord = 1, .does = clicks},
      {.name = "after the paste nothing is selected: replaced, seen", .copies_at_paste = kLine, .at_chord = 2,
       .does = [](SimDesktop&, SimApp& app) { app.on_copy = CopyBehaviour::nothing(); }},
      {.name = "after the paste the page copies the caret's line: pasted, unchecked", .copies_at_paste = kLine,
       .at_chord = 2,
       .does = [&](SimDesktop&, SimApp& app) { app.on_copy = CopyBehaviour::text(translation + "\n"); },
       .want_seen = ReplaceSeen::PastedUnchecked},
      {.name = "the user clicks between the paste key and the look: pasted, unchecked", .copies_at_paste = kLine,
       .at_chord = 2, .does = clicks, .want_seen = ReplaceSeen::PastedUnchecked},
      {.name = "the user copies while the paste is taken in: no look over the copy, unchecked",
       .copies_at_paste = kLine, .at_chord = 1,
       .does = [](SimDesktop& sim, SimApp&) {
         sim.clock.schedule_in(std::chrono::milliseconds{700},
                               [&sim] { sim.pasteboard.app_copy({testing::text_item("copied meanwhile")}, 301); });
       },
       .want_seen = ReplaceSeen::PastedUnchecked,
       .want_clipboard = std::vector<PasteboardItem>{testing::text_item("copied meanwhile")}},
  };
  for (const Case& c : cases) {
    SimDesktop sim;
    SimApp& app = sim.add_app(browser(kLine, kLine));
    sim.pasteboard.set_items(users_items());
    std::string grabbed;
    {
      const auto element = sim.focused_element();
      auto seen = selection_seen_now(sim.desktop(), read_selection(element.get()));
      ASSERT_TRUE(seen.ok() && seen->has_value()) << c.name;
      grabbed = (*seen)->text;
    }
    app.on_copy = c.copies_at_paste ? CopyBehaviour::text(*c.copies_at_paste) : CopyBehaviour::nothing();
    app.field->selected_text = c.primary_at_paste ? std::optional<AttributeValue>(*c.primary_at_paste) : std::nullopt;
    int chords = 0;
    app.on_copy_chord = [&](SimApp& copying) {
      if (++chords == c.at_chord) c.does(sim, copying);
    };

    auto result = replace_selection(sim.desktop(), "300", TextOrigin::SelectedText, grabbed, translation);

    if (c.want) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), *c.want) << c.name;
      EXPECT_TRUE(app.pasted.empty()) << c.name;
      EXPECT_FALSE(chord_posted(sim, kKeyCodeV)) << c.name;
    } else {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().display();
      EXPECT_EQ(*result, c.want_seen) << c.name;
      EXPECT_EQ(app.pasted, std::vector<std::string>{translation}) << c.name;
    }
    EXPECT_EQ(sim.pasteboard.items, c.want_clipboard.value_or(users_items())) << c.name;
  }
}

}  // namespace
}  // namespace kivo::platform
