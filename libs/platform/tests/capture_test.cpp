/*
 * Runs capture_selection against a simulated desktop and checks the text or error it returns as
 * well as the traces it leaves. The selection is read through accessibility first; if that gives
 * nothing usable, the clipboard is saved and cleared, a copy chord is posted, and the copied text
 * is awaited before the user's items go back. Time is virtual, so the elapsed times are exact and
 * show which waits were taken. The simulator records key events and pasteboard operations, which
 * lets the tests prove that something did not happen.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kivo/platform/capture.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::CopyBehaviour;
using testing::SimApp;
using testing::SimDesktop;
using testing::SimField;
using testing::text_item;

// What the user had on the pasteboard: one item with rich and plain text, and
// an image item.
std::vector<PasteboardItem> users_items() {
  // The length is given because the bytes contain a zero: built from the literal alone, the string
  // would end after "PNG" and a restore that cuts data at a zero would go unnoticed.
  return {
      PasteboardItem{{"text/html", "<b>mine</b>"}, {std::string(testing::kSimTextType), "mine"}},
      PasteboardItem{{"image/png", std::string("\x89PNG\0\x01", 6)}},
  };
}

PasteboardItem image_item() { return PasteboardItem{{"image/png", "img"}}; }

// One run of capture_selection: what the application offers, then what must come of it. The
// defaults fit a run that goes through the simulated copy, so the cases that end at the
// accessibility text have to switch want_copy_chord off.
struct CaptureCase {
  const char* name{};
  std::optional<AttributeValue> ax_selection{};
  // What the application puts on the pasteboard when the chord arrives, and after what delay.
  CopyBehaviour on_copy{};
  bool terminal = false;  // the focused application must get no copy chord
  // expected outcome
  std::optional<std::string> want_text{};  // none: NoSelection
  // Virtual time at the return. It tells apart paths with the same result: a terminal without a
  // selection gives up at 0 ms, an application that copies nothing at 1060 ms.
  std::chrono::milliseconds want_elapsed{};
  // Two for a late copy: the user's items go back when the polling gives up, and again after the
  // late text has replaced them.
  std::size_t want_restores{};  // restores of the snapshot
  bool want_copy_chord = true;
};

TEST(CaptureSelectionTest, AccessibilityFirstThenSimulatedCopy) {
  // Elapsed times follow the looks at the pasteboard, not the copy itself: text that arrives at
  // 110 ms is returned at 120 ms, and text at 700 ms is cleared away at 710 ms. The watch ends at
  // 1060 ms, so a copy due at 1100 ms never runs on the virtual clock. An accessibility text that
  // is only blanks, the wide U+3000 included, counts as none, whereas copied blanks are returned
  // unchanged.
  const CaptureCase cases[] = {
      {.name = "accessibility text, untrimmed", .ax_selection = AttributeValue(" picked "),
       .on_copy = CopyBehaviour::text("copied"), .want_text = " picked ", .want_elapsed = 0ms,
       .want_restores = 0, .want_copy_chord = false},
      {.name = "blank accessibility text falls back to the copy",
       .ax_selection = AttributeValue(" \t\u3000"), .on_copy = CopyBehaviour::text("copied"),
       .want_text = "copied", .want_elapsed = 80ms, .want_restores = 1},
      {.name = "no accessibility text", .ax_selection = std::nullopt,
       .on_copy = CopyBehaviour::text("copied", 110ms), .want_text = "copied",
       .want_elapsed = 120ms, .want_restores = 1},
      {.name = "non-text accessibility value", .ax_selection = AttributeValue(12.0),
       .on_copy = CopyBehaviour::text("copied"), .want_text = "copied", .want_elapsed = 80ms,
       .want_restores = 1},
      {.name = "copied blanks are returned as they are", .ax_selection = std::nullopt,
       .on_copy = CopyBehaviour::text("  "), .want_text = "  ", .want_elapsed = 80ms,
       .want_restores = 1},
      {.name = "copied empty text is no selection", .ax_selection = std::nullopt,
       .on_copy = CopyBehaviour::text(""), .want_text = std::nullopt, .want_elapsed = 1060ms,
       .want_restores = 1},
      {.name = "image-only copy", .ax_selection = std::nullopt,
       .on_copy = CopyBehaviour::items({image_item()}), .want_text = std::nullopt,
       .want_elapsed = 1060ms, .want_restores = 1},
      {.name = "nothing copied", .ax_selection = std::nullopt, .on_copy = CopyBehaviour::nothing(),
       .want_text = std::nullopt, .want_elapsed = 1060ms, .want_restores = 1},
      {.name = "text copied after the polling, within the watch", .ax_selection = std::nullopt,
       .on_copy = CopyBehaviour::text("late", 700ms), .want_text = std::nullopt,
       .want_elapsed = 710ms, .want_restores = 2},
      {.name = "text copied after the watch", .ax_selection = std::nullopt,
       .on_copy = CopyBehaviour::text("too late", 1100ms), .want_text = std::nullopt,
       .want_elapsed = 1060ms, .want_restores = 1},
      {.name = "terminal: its accessibility text", .ax_selection = AttributeValue("ls -l"),
       .on_copy = CopyBehaviour::text("copied"), .terminal = true, .want_text = "ls -l",
       .want_elapsed = 0ms, .want_restores = 0, .want_copy_chord = false},
      {.name = "terminal: no Ctrl+C, no selection", .ax_selection = std::nullopt,
       .on_copy = CopyBehaviour::text("copied"), .terminal = true, .want_text = std::nullopt,
       .want_elapsed = 0ms, .want_restores = 0, .want_copy_chord = false},
  };
  for (const auto& c : cases) {
    // A new desktop for each case, so the clock starts at zero and the operation counts are those
    // of this run alone.
    SimDesktop sim;
    sim.add_app(SimApp{.pid = 10, .field = SimField{.selected_text = c.ax_selection}, .on_copy = c.on_copy,
                       .terminal = c.terminal});
    sim.pasteboard.set_items(users_items());

    auto result = capture_selection(sim.desktop());

    if (c.want_text) {
      // Asserted before the value is read, since a failed result has none.
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(*result, *c.want_text) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), PlatformError::no_selection()) << c.name;
    }
    EXPECT_EQ(sim.clock.now(), c.want_elapsed) << c.name;
    // The user's items are back, every type with the same bytes.
    EXPECT_EQ(sim.pasteboard.items, users_items()) << c.name;
    // The baseline clear, and each restore in one step.
    EXPECT_EQ(sim.pasteboard.count_of("clear"), c.want_copy_chord ? 1u : 0u) << c.name;
    // Counted apart from the contents: one restore too many would leave the same items and show
    // only here.
    EXPECT_EQ(sim.pasteboard.count_of("replace"), c.want_restores) << c.name;
    // The key down and the key up of one chord. After them no key may be left held, or the user's
    // next typing would be taken for shortcuts.
    EXPECT_EQ(sim.posted.size(), c.want_copy_chord ? 2u : 0u) << c.name;
    EXPECT_TRUE(sim.keys_held().empty()) << c.name;
  }
}

TEST(CaptureSelectionTest, WholeSimulatedCopyHoldsThePasteboardLock) {
  SimDesktop sim;
  // The late copy takes the longest path, with two restores, so the lock is checked through the
  // watch as well and not only during the polling.
  sim.add_app(SimApp{.pid = 10, .field = SimField{}, .on_copy = CopyBehaviour::text("late", 700ms)});
  sim.pasteboard.set_items({text_item("mine")});
  ASSERT_FALSE(capture_selection(sim.desktop()).ok());
  // Keeps the loop below from passing on an empty or nearly empty record.
  ASSERT_GE(sim.pasteboard.operations.size(), 4u);
  for (const auto& op : sim.pasteboard.operations) {
    EXPECT_TRUE(op.under_lock) << op.name;
  }
  // The lock is released by the time the call returns; a leaked one would block later users of the
  // pasteboard.
  EXPECT_FALSE(pasteboard_lock_held_by_this_thread());
}

TEST(CaptureSelectionTest, CopyChordIsCommandC) {
  SimDesktop sim;
  sim.add_app(SimApp{.pid = 10, .field = SimField{}, .on_copy = CopyBehaviour::text("x")});
  ASSERT_TRUE(capture_selection(sim.desktop()).ok());
  // Stops here on a wrong count, before the events are indexed.
  ASSERT_EQ(sim.posted.size(), 2u);
  EXPECT_EQ(sim.posted[0].key_code, kKeyCodeC);
  EXPECT_TRUE(sim.posted[0].key_down);
  EXPECT_FALSE(sim.posted[1].key_down);
  EXPECT_EQ(sim.posted[0].flags, kCommandFlag);
  // The key up carries the flag too, so both halves belong to the same chord.
  EXPECT_EQ(sim.posted[1].flags, kCommandFlag);
}

TEST(CaptureSelectionTest, EmptyPasteboardIsLeftCleared) {
  SimDesktop sim;
  sim.add_app(SimApp{.pid = 10, .field = SimField{}, .on_copy = CopyBehaviour::text("copied")});
  ASSERT_EQ(*capture_selection(sim.desktop()), "copied");
  // There was nothing to put back, but the copied text must not stay behind as if the user had
  // copied it.
  EXPECT_TRUE(sim.pasteboard.items.empty());
}

TEST(CaptureSelectionTest, TypesTheOwnerHasNotGotAreLeftOutOfTheRestore) {
  SimDesktop sim;
  sim.add_app(SimApp{.pid = 10, .field = SimField{}, .on_copy = CopyBehaviour::text("copied")});
  sim.pasteboard.set_items({PasteboardItem{{"x-secret", "s"}, {"text/html", "<i>h</i>"}},
                            PasteboardItem{{"x-secret", "only"}}});
  // Refused means that the owner says it has no such data. That is no loss, so the capture goes
  // on, unlike with the unreadable types of the next test, which stop it.
  sim.pasteboard.refused_types = {"x-secret"};
  ASSERT_EQ(*capture_selection(sim.desktop()), "copied");
  // The second item had nothing its owner would give and comes back empty.
  const std::vector<PasteboardItem> want = {PasteboardItem{{"text/html", "<i>h</i>"}}, PasteboardItem{}};
  EXPECT_EQ(sim.pasteboard.items, want);
}

// The copy chord takes the user's clipboard for a moment, and what its snapshot lacks would not
// come back: a picture that only its owner holds (an X pixmap) would be gone for good. Such a
// clipboard is left alone, no chord is sent, and the user is told why nothing was read.
TEST(CaptureSelectionTest, AClipboardThatCannotBeSavedWholeIsNotTakenForTheCopy) {
  const PasteboardItem pixmap{{"PIXMAP", "4711"}};
  // The text could be saved here, but one type that cannot be is enough to leave the whole
  // clipboard alone.
  const PasteboardItem named_pixmap{{std::string(testing::kSimTextType), "photo.png"}, {"PIXMAP", "4711"}};
  struct Case {
    const char* name;
    std::vector<PasteboardItem> users;
    // Called after the user's items are set, to make the simulated pasteboard fail in one
    // particular way.
    std::function<void(testing::SimPasteboard&)> arrange;
    std::vector<PasteboardItem> want_after;  // what the clipboard holds afterwards
  };
  const Case cases[] = {
      {"only a picture its owner holds", {pixmap},
       [](testing::SimPasteboard& b) { b.owner_held_types = {"PIXMAP"}; }, {pixmap}},
      {"such a picture beside its name as text", {named_pixmap},
       [](testing::SimPasteboard& b) { b.owner_held_types = {"PIXMAP"}; }, {named_pixmap}},
      {"a type whose data does not come", users_items(),
       [](testing::SimPasteboard& b) { b.unreadable_types = {"text/html"}; }, users_items()},
      {"no list of types", users_items(), [](testing::SimPasteboard& b) { b.types_unknown = true; },
       users_items()},
      // The snapshot would mix two owners' types; the newer copy stays.
      {"a new copy while it is read", users_items(),
       [](testing::SimPasteboard& b) {
         // Runs at each read of data, but copies only once: the flag lives in the mutable lambda
         // and is kept between calls. The copy thus lands in the middle of the snapshot, after its
         // first read has begun.
         b.on_data_read = [&b, copied = false]() mutable {
           if (copied) return;
           copied = true;
           b.app_copy({text_item("newer")});
         };
       },
       {text_item("newer")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    sim.add_app(SimApp{.pid = 10, .field = SimField{}, .on_copy = CopyBehaviour::text("copied")});
    sim.pasteboard.set_items(c.users);
    c.arrange(sim.pasteboard);

    auto result = capture_selection(sim.desktop());

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), PlatformError::other(kClipboardNotSavedForRead));
    EXPECT_EQ(platform_error_display(result.error()), "剪贴板里的内容没能完整保存，没有用复制来读取选中的文字");
    // The contents alone would not prove restraint, since a clear followed by a restore ends with
    // equal items. The counts show that the clipboard was never written and no chord was sent.
    EXPECT_TRUE(sim.posted.empty());
    EXPECT_EQ(sim.pasteboard.count_of("clear"), 0u);
    EXPECT_EQ(sim.pasteboard.count_of("replace"), 0u);
    EXPECT_EQ(sim.pasteboard.items, c.want_after);
  }
}

TEST(CaptureSelectionTest, RefusalsBeforeAndDuringTheCopy) {
  {
    SimDesktop sim;
    sim.trusted = false;
    // The selection is readable, so only the missing permission can explain the failure.
    sim.add_app(SimApp{.pid = 10, .field = SimField{.selected_text = AttributeValue("sel")}});
    auto result = capture_selection(sim.desktop());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), PlatformError::permission_required("辅助功能"));
    // The permission is checked first: not even a read of the clipboard comes before it.
    EXPECT_TRUE(sim.pasteboard.operations.empty());
  }
  // A failed key post: the error as it is, and the user's contents back.
  struct Case {
    // Which creation fails, counted from 1; none lets all succeed. Number 2 fails after the first
    // has worked.
    std::optional<int> source;
    std::optional<int> event;
    const char* message;
  };
  const Case cases[] = {
      {1, std::nullopt, "无法创建键盘事件源"},
      {std::nullopt, 1, "无法创建键盘事件"},
      {2, std::nullopt, "无法创建键盘事件源"},
      {std::nullopt, 2, "无法创建键盘事件"},
  };
  for (const auto& c : cases) {
    SimDesktop sim;
    sim.add_app(SimApp{.pid = 10, .field = SimField{}, .on_copy = CopyBehaviour::text("copied")});
    sim.pasteboard.set_items(users_items());
    sim.fail_source_number = c.source;
    sim.fail_event_number = c.event;
    auto result = capture_selection(sim.desktop());
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), PlatformError::other(c.message));
    EXPECT_EQ(sim.pasteboard.items, users_items());
    // Holds for number 2 as well: both halves of the chord must exist before either is posted, or
    // a key down could go out without its key up.
    EXPECT_TRUE(sim.posted.empty());
    // The failure is reported without any wait for a copy that cannot come.
    EXPECT_EQ(sim.clock.now(), 0ms);
  }
}

}  // namespace
}  // namespace kivo::platform
