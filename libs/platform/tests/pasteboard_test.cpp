#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "kivo/platform/pasteboard.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"
#include "kivo/platform/testing/virtual_clock.hpp"

namespace kivo::platform {
namespace {

using testing::SimPasteboard;
using testing::VirtualClock;
using testing::text_item;

TEST(PasteboardTest, SnapshotRestoresMultiTypeItemsInOrder) {
  SimPasteboard board;
  const std::vector<PasteboardItem> items = {
      PasteboardItem{{"text/rtf", "{\\rtf1 hi}"}, {"text/html", "<p>hi</p>"},
                     {std::string(testing::kSimTextType), "hi"}},
      PasteboardItem{{"image/png", std::string("\0\xff\0", 3)}},
  };
  board.set_items(items);
  auto snapshot = snapshot_pasteboard(board);
  EXPECT_EQ(snapshot.items, items);

  board.set_items({text_item("other")});
  const auto before = board.change_count();
  restore_pasteboard(board, snapshot);
  EXPECT_EQ(board.items, items);
  EXPECT_NE(board.change_count(), before);

  restore_pasteboard(board, PasteboardSnapshot{});
  EXPECT_TRUE(board.items.empty());
  EXPECT_EQ(board.count_of("replace"), 2u);
}

// A snapshot is one owner's: types read after another program's copy are the copy's, and its
// refusal of the older types would count as no loss. Both kinds of snapshot say they are not whole.
TEST(PasteboardTest, ASnapshotDuringWhichTheOwnerChangedIsIncomplete) {
  const std::vector<PasteboardItem> users = {
      PasteboardItem{{"text/html", "<b>mine</b>"}, {std::string(testing::kSimTextType), "mine"}}};
  VirtualClock clock;
  const std::function<PasteboardSnapshot(SimPasteboard&)> snapshots[] = {
      [](SimPasteboard& board) { return snapshot_pasteboard(board); },
      [&clock](SimPasteboard& board) { return snapshot_pasteboard(board, clock, SnapshotLimits{}); },
  };
  for (const auto& snapshot_of : snapshots) {
    SimPasteboard board;
    board.set_items(users);
    EXPECT_TRUE(snapshot_of(board).complete);
    board.on_data_read = [&board] { board.app_copy({text_item("newest")}); };
    EXPECT_FALSE(snapshot_of(board).complete);
  }
}

// What a snapshot cannot keep makes it incomplete where putting it back would lose the user's
// copy: a picture that only its owner holds (an X pixmap) unless the item keeps it as image data,
// and an owner's offer of which nothing at all could be kept. A type its owner lists but has not
// got beside others that were kept loses nothing, and an empty pasteboard has nothing to lose.
TEST(PasteboardTest, ASnapshotThatWouldLoseTheUsersCopyIsIncomplete) {
  const std::string png("\x89PNG\0\x01", 6);
  const PasteboardEntry text{std::string(testing::kSimTextType), "picture.xpm"};
  const PasteboardEntry pixmap{"PIXMAP", "id"}, colormap{"COLORMAP", "id"};
  struct Case {
    const char* name;
    std::vector<PasteboardItem> items;
    std::vector<std::string> owner_held;
    std::vector<std::string> refused;
    bool want_complete;
    std::vector<PasteboardItem> want_items;
  };
  const Case cases[] = {
      {"only a pixmap", {{pixmap}}, {"PIXMAP"}, {}, false, {{}}},
      {"a pixmap beside its name as text", {{text, pixmap}}, {"PIXMAP"}, {}, false, {{text}}},
      {"a colormap beside text", {{text, colormap}}, {"COLORMAP"}, {}, false, {{text}}},
      {"a pixmap and its colormap beside the same picture as PNG",
       {{pixmap, {"image/png", png}, colormap}}, {"PIXMAP", "COLORMAP"}, {}, true, {{{"image/png", png}}}},
      {"a pixmap in one item, the picture as PNG in another",
       {{pixmap}, {{"image/png", png}}}, {"PIXMAP"}, {}, false, {{}, {{"image/png", png}}}},
      {"every type refused", {{text}}, {}, {std::string(testing::kSimTextType)}, false, {{}}},
      {"one item's types refused, another's kept",
       {{text}, {{"image/png", png}}}, {}, {"image/png"}, true, {{text}, {}}},
      {"an empty pasteboard", {}, {}, {}, true, {}},
  };
  VirtualClock clock;
  const std::function<PasteboardSnapshot(SimPasteboard&)> snapshots[] = {
      [](SimPasteboard& board) { return snapshot_pasteboard(board); },
      [&clock](SimPasteboard& board) { return snapshot_pasteboard(board, clock, SnapshotLimits{}); },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& snapshot_of : snapshots) {
      SimPasteboard board;
      board.set_items(c.items);
      board.owner_held_types = c.owner_held;
      board.refused_types = c.refused;
      const PasteboardSnapshot snapshot = snapshot_of(board);
      EXPECT_EQ(snapshot.complete, c.want_complete);
      EXPECT_EQ(snapshot.items, c.want_items);
    }
  }
}

// A watcher that reads the pasteboard whenever its owner changes (as clipboard managers and
// browsers do) finds the new contents there at each change, never an emptied pasteboard: the
// text write, the restore over it and the plain restore each change it in one step.
TEST(PasteboardTest, WatchersFindTheNewContentsAtEveryChange) {
  SimPasteboard board;
  const std::vector<PasteboardItem> users = {
      PasteboardItem{{"text/html", "<b>mine</b>"}, {std::string(testing::kSimTextType), "mine"}}};
  board.set_items(users);
  std::vector<std::vector<PasteboardItem>> seen;
  board.on_owner_change = [&seen](const std::vector<PasteboardItem>& items) { seen.push_back(items); };
  const PasteboardSnapshot snapshot = snapshot_pasteboard(board);

  const auto written = write_clipboard_text_counted(board, "translation");
  ASSERT_TRUE(written.count);
  EXPECT_TRUE(restore_own_pasteboard(board, snapshot, *written.count));
  restore_pasteboard(board, snapshot);
  const std::vector<std::vector<PasteboardItem>> want = {{text_item("translation")}, users, users};
  EXPECT_EQ(seen, want);
}

TEST(PasteboardTest, WriteClipboardTextAndItsFailures) {
  SimPasteboard board;
  board.set_items({text_item("old"), text_item("older")});
  ASSERT_TRUE(write_clipboard_text(board, " new ").ok());
  EXPECT_EQ(board.items, std::vector<PasteboardItem>{text_item(" new ")});

  board.refuse_writes = true;
  auto refused = write_clipboard_text(board, "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(platform_error_display(refused.error()),
            "剪贴板不可用：Unknown error while interacting with the clipboard: "
            "the X11 CLIPBOARD selection was taken over by another program");

  board.available = false;
  auto missing = write_clipboard_text(board, "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            PlatformError::clipboard_unavailable(
                "The selected clipboard is not supported with the current system configuration."));
}

TEST(PasteboardTest, CopyToClipboardWritesUnderTheLockAndReleasesIt) {
  SimPasteboard board;
  ASSERT_TRUE(copy_to_clipboard(board, "t").ok());
  ASSERT_EQ(board.operations.size(), 1u);
  for (const auto& op : board.operations) EXPECT_TRUE(op.under_lock) << op.name;
  EXPECT_FALSE(pasteboard_lock_held_by_this_thread());

  // A plain write does not take the lock itself: a caller holding it may write.
  {
    auto guard = lock_pasteboard();
    ASSERT_TRUE(write_clipboard_text(board, "u").ok());
  }
  EXPECT_TRUE(board.operations.back().under_lock);
}

TEST(PasteboardTest, LockSerialisesThreads) {
  std::atomic<bool> second_holds{false};
  std::thread other;
  {
    auto guard = lock_pasteboard();
    other = std::thread([&] {
      auto inner = lock_pasteboard();
      second_holds = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(second_holds.load());
  }
  other.join();
  EXPECT_TRUE(second_holds.load());
}

}  // namespace
}  // namespace kivo::platform
