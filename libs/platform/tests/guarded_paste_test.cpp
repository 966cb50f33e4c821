// The guarded paste on the simulated desktop: pasted only over the unchanged selection of an
// application that is no terminal, and the user's clipboard back afterwards on every path.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivo/platform/guarded_paste.hpp"
#include "kivo/platform/pending_restore.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::SimApp;
using testing::SimDesktop;
using testing::SimField;

// What the user had on the clipboard: rich and plain text in one item, and an image.
std::vector<PasteboardItem> users_items() {
  // Three types in two items, which lets a case fail at a later type or in the second item. The
  // explicit length keeps the zero byte inside the image data.
  return {
      PasteboardItem{{"text/html", "<b>mine</b>"}, {std::string(testing::kSimTextType), "mine"}},
      PasteboardItem{{"image/png", std::string("\x89PNG\0\x01", 6)}},
  };
}

// Eighty small types, more than a snapshot takes.
std::vector<PasteboardItem> many_types() {
  PasteboardItem item;
  // Every type is readable and tiny, so only their number can make the snapshot refuse.
  for (int i = 0; i < 80; ++i) item.push_back({"application/x-part-" + std::to_string(i), "x"});
  return {item};
}

std::vector<PasteboardItem> newer_copy() { return {testing::text_item("copied meanwhile")}; }

// The expected times are built from the same constants as the paste, so tuning a wait does not
// break the cases. This one is the quiet time that has to pass between writing the text and
// pressing the key.
constexpr auto kQuietBefore = kPasteQuietBeforeChecks * kPasteFetchInterval;
// The quiet time after the application's last read of the text; only then do the user's contents
// go back.
constexpr auto kQuietAfter = kPasteQuietAfterChecks * kPasteFetchInterval;
// How long a paste waits for the application to fetch the text before it counts as refused.
constexpr auto kFetchWait = kPasteFetchChecks * kPasteFetchInterval;
// Reads of the clipboard are told apart by pid: one by this application is the paste arriving, one
// by the watcher below is not.
constexpr std::int64_t kAppPid = 300;
constexpr std::int64_t kWatcherPid = 41;

PlatformError write_refused() { return PlatformError::not_writable(kWriteRefused); }

// One guarded paste: the state of the desktop, what happens during the call, and the outcome. The
// defaults describe a plain success, so each case names only what differs from it; a case that
// expects a refusal must also change the posted and pasted expectations.
struct PasteCase {
  const char* name{};
  std::vector<PasteboardItem> users = users_items();
  // The paste is asked to replace "The cat sat."; any other value here is a selection that changed
  // since.
  std::string selection_now = "The cat sat.";
  bool terminal = false;
  bool takes_paste = true;
  bool refuse_writes = false;
  // Types whose data fails to come. Unlike a refused type this is a loss, so the paste must not
  // begin.
  std::vector<std::string> unreadable{};
  std::vector<std::string> refused{};  // listed by the owner, who then says it has no such data
  std::vector<std::string> owner_held{};  // data that only names the owner's resources
  bool types_unknown = false;
  // Spent on the virtual clock. At 1600 ms a type, two reads take 3200 ms, and the snapshot gives
  // up without trying the third type.
  std::chrono::milliseconds read_time{0};  // each type of the user's clipboard takes this long
  // Another program copies these while the snapshot reads the second type.
  std::optional<std::vector<PasteboardItem>> copied_while_saved{};
  std::optional<int> fail_source{};
  // Counted from the key. A busy application may fetch the text late, and the clipboard has to
  // hold it until then.
  std::chrono::milliseconds paste_delay{0};
  // A clipboard watcher (another process) reads the new contents this long after the paste began.
  std::optional<std::chrono::milliseconds> watcher_reads_after{};
  // Someone reads the clipboard every 20 ms from the start, and never stops.
  std::optional<std::int64_t> poller_pid{};
  // Something happens this long after the paste began.
  std::optional<std::chrono::milliseconds> selection_changes_after{};
  // These events are set for 30 ms when they should come before the key. They fall into the quiet
  // wait and are found by the check at its end, so such a case ends at kQuietBefore with nothing
  // posted.
  std::optional<std::chrono::milliseconds> focus_moves_after{};
  std::optional<std::chrono::milliseconds> another_program_copies_after{};
  // The program's end comes this long after the paste began.
  std::optional<std::chrono::milliseconds> quit_after{};
  // expected: none is success
  std::optional<PlatformError> want{};
  bool want_posted = true;             // Ctrl+V reached the application
  // A list, so that a text pasted twice would show as well as one that never arrived.
  std::vector<std::string> want_pasted = {"猫坐着。"};
  bool want_clipboard_touched = true;  // anything was written to the clipboard
  std::optional<std::vector<PasteboardItem>> want_clipboard{};  // none: the user's items
  // The quiet time after the paste starts at 60 ms or at the application's fetch, whichever is
  // later. An immediate fetch gives kQuietBefore + 60 ms + kQuietAfter; one after 700 ms gives
  // kQuietBefore + 700 ms + kQuietAfter, without the 60.
  std::chrono::milliseconds want_elapsed{kQuietBefore + 60ms + kQuietAfter};
};

TEST(GuardedPasteTest, PastesOnlyOverTheUnchangedSelectionAndPutsTheClipboardBack) {
  // The cases follow the course of a paste. A changed selection, a terminal or a clipboard that
  // cannot be saved whole is refused before any write. Later come failures between the write and
  // the key, then waits for the application, with other readers and writers getting in between. A
  // program end is noticed at the next check: at 30 ms it ends the call at 40 ms, and at
  // kQuietBefore + 70 ms it ends it at kQuietBefore + 80 ms.
  const PasteCase cases[] = {
      {.name = "unchanged selection: pasted"},
      {.name = "the selection changed: refused, nothing posted",
       .selection_now = "The cat sat. ",
       .want = PlatformError::other(kSelectionChangedMessage),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "a terminal: refused, nothing posted",
       .terminal = true,
       .want = PlatformError::not_writable(kSelectionReadOnly),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "the clipboard refuses the text: its error, nothing posted",
       .refuse_writes = true,
       .want = clipboard_taken_over(),
       .want_posted = false,
       .want_pasted = {},
       .want_elapsed = 0ms},
      {.name = "no key source: its error, the clipboard put back",
       .fail_source = 1,
       .want = PlatformError::other(kNoKeyEventSource),
       .want_posted = false,
       .want_pasted = {},
       .want_elapsed = kQuietBefore},
      {.name = "an application that takes no paste: refused, the clipboard back after the wait",
       .takes_paste = false,
       .want = write_refused(),
       .want_pasted = {},
       .want_elapsed = kQuietBefore + 60ms + kFetchWait},
      {.name = "a busy application fetches the text a while after the key",
       .paste_delay = 700ms,
       .want_elapsed = kQuietBefore + 700ms + kQuietAfter},
      {.name = "a clipboard watcher reads the new contents first: its read is no paste",
       .paste_delay = 100ms,
       .watcher_reads_after = 30ms,
       .want_elapsed = kQuietBefore + 100ms + kQuietAfter},
      {.name = "a watcher reads right after the key, the busy application's paste comes much later",
       .paste_delay = 700ms,
       .watcher_reads_after = kQuietBefore + 70ms,
       .want_elapsed = kQuietBefore + 700ms + kQuietAfter},
      {.name = "only a watcher read after the key: refused, the clipboard back",
       .takes_paste = false,
       .watcher_reads_after = kQuietBefore + 70ms,
       .want = write_refused(),
       .want_pasted = {},
       .want_elapsed = kQuietBefore + 60ms + kFetchWait},
      {.name = "a watcher polling the clipboard holds no wait",
       .poller_pid = kWatcherPid},
      {.name = "the application polling the clipboard itself holds neither wait past its limit",
       .poller_pid = kAppPid,
       .want_elapsed = (kPasteQuietBeforeLimit + kPasteQuietAfterLimit) * kPasteFetchInterval + 60ms},
      {.name = "the user copies while the application pastes: the newer copy stays",
       .another_program_copies_after = kQuietBefore + 60ms + 100ms,
       .want_clipboard = newer_copy()},
      {.name = "the user copies before the key: refused, nothing posted, the newer copy stays",
       .another_program_copies_after = 30ms,
       .want = clipboard_taken_over(),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard = newer_copy(),
       .want_elapsed = kQuietBefore},
      {.name = "the user copies while a refused paste waits: the newer copy stays",
       .takes_paste = false,
       .another_program_copies_after = kQuietBefore + 200ms,
       .want = write_refused(),
       .want_pasted = {},
       .want_clipboard = newer_copy(),
       .want_elapsed = kQuietBefore + 60ms + kFetchWait},
      {.name = "the selection changes while the paste waits for the key: refused, the clipboard back",
       .selection_changes_after = 30ms,
       .want = PlatformError::other(kSelectionChangedMessage),
       .want_posted = false,
       .want_pasted = {},
       .want_elapsed = kQuietBefore},
      {.name = "another application takes the focus before the key: refused, the clipboard back",
       .focus_moves_after = 30ms,
       .want = paste_target_changed(),
       .want_posted = false,
       .want_pasted = {},
       .want_elapsed = kQuietBefore},
      {.name = "a type the owner lists but has not got: left out, no loss, pasted",
       .refused = {"image/png"},
       .want_clipboard = std::vector<PasteboardItem>{users_items()[0], PasteboardItem{}}},
      {.name = "the program ends before the key: the user's contents back at once, nothing posted",
       .quit_after = 30ms,
       .want = PlatformError::other(kQuittingRefusal),
       .want_posted = false,
       .want_pasted = {},
       .want_elapsed = 40ms},
      {.name = "the program ends after the key: the user's contents back once, the paste ends",
       .quit_after = kQuietBefore + 70ms,
       .want_elapsed = kQuietBefore + 80ms},
      {.name = "a type of the user's clipboard cannot be read: refused before anything is written",
       .unreadable = {"image/png"},
       .want = PlatformError::other(kClipboardNotSaved),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "a picture only its owner holds: refused before anything is written, the owner keeps it",
       .users = {PasteboardItem{{"PIXMAP", "0x2a00001"}}},
       .owner_held = {"PIXMAP"},
       .want = PlatformError::other(kClipboardNotSaved),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "the owner does not say which types it has: refused before anything is written",
       .types_unknown = true,
       .want = PlatformError::other(kClipboardNotSaved),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "more types than a snapshot takes: refused before anything is written",
       .users = many_types(),
       .want = PlatformError::other(kClipboardNotSaved),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "a copy made while the snapshot reads: refused before anything is written, the copy stays",
       // The copy has no rich text: its owner refuses the rest, which alone would be no loss.
       .users = {users_items()[0]},
       .copied_while_saved = std::vector<PasteboardItem>{PasteboardItem{{"image/png", "newest"}}},
       .want = PlatformError::other(kClipboardNotSaved),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_clipboard = std::vector<PasteboardItem>{PasteboardItem{{"image/png", "newest"}}},
       .want_elapsed = 0ms},
      {.name = "the snapshot runs out of time: refused before anything is written",
       .read_time = 1600ms,
       .want = PlatformError::other(kClipboardNotSaved),
       .want_posted = false,
       .want_pasted = {},
       .want_clipboard_touched = false,
       .want_elapsed = 3200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    // The reference is used again after the second add_app and from scheduled actions, so the
    // simulator has to keep it valid while applications are added.
    auto& app = sim.add_app(SimApp{.pid = kAppPid,
                                   .field = SimField{.selected_text = AttributeValue(c.selection_now)},
                                   .takes_paste = c.takes_paste,
                                   .paste_delay = c.paste_delay,
                                   .terminal = c.terminal});
    // Stands by without the focus, which it gets only in the case that moves it. Its own selection
    // differs, so a paste that went to the wrong application could not pass as right.
    auto& other_app = sim.add_app(SimApp{.pid = 301, .field = SimField{.selected_text = AttributeValue("x")}});
    sim.pasteboard.set_items(c.users);
    sim.pasteboard.refuse_writes = c.refuse_writes;
    sim.pasteboard.unreadable_types = c.unreadable;
    sim.pasteboard.refused_types = c.refused;
    sim.pasteboard.owner_held_types = c.owner_held;
    sim.pasteboard.types_unknown = c.types_unknown;
    int reads = 0;
    // Runs inside the snapshot's reads, the one place where a slow owner or a copy by another
    // program can interrupt it.
    sim.pasteboard.on_data_read = [&sim, &c, &reads] {
      if (c.read_time > 0ms) sim.clock.sleep_for(c.read_time);
      // Counted on every read, whatever the case. At the second read the first type is already
      // saved, so a snapshot that went on would mix the contents of two owners.
      if (++reads == 2 && c.copied_while_saved) sim.pasteboard.app_copy(*c.copied_while_saved);
    };
    sim.fail_source_number = c.fail_source;
    std::function<void()> poll = [&sim, &poll, &c] {
      (void)sim.pasteboard.app_fetch_string(c.poller_pid);
      // Schedules itself again each time and so never ends. The virtual clock still gets through a
      // sleep because each new turn lies 20 ms later and soon falls beyond the end of that sleep;
      // a step of zero would hang the test.
      sim.clock.schedule_in(20ms, poll);
    };
    // Reads come at 10, 30, 50 ms and so on. From the application itself they keep restarting the
    // quiet waits, which therefore need their limits; from the watcher they must change nothing.
    if (c.poller_pid) sim.clock.schedule_in(10ms, poll);
    if (c.watcher_reads_after) {
      // At 30 ms this read comes before the key, at kQuietBefore + 70 ms after it. In neither case
      // may it count as the application's fetch, or the user's contents would go back before a
      // slow paste has read the text.
      sim.clock.schedule_in(*c.watcher_reads_after, [&sim] { (void)sim.pasteboard.app_fetch_string(kWatcherPid); });
    }
    if (c.selection_changes_after) {
      // The field changes under the running paste, which must read the selection again just before
      // the key and not rely on its first look.
      sim.clock.schedule_in(*c.selection_changes_after,
                            [&app] { app.field->selected_text = AttributeValue("The cat sat on the mat."); });
    }
    if (c.focus_moves_after) sim.clock.schedule_in(*c.focus_moves_after, [&] { sim.focus(&other_app); });
    if (c.another_program_copies_after) {
      // After such a copy the clipboard belongs to someone else, and putting the old contents back
      // would destroy what the user has just copied.
      sim.clock.schedule_in(*c.another_program_copies_after, [&sim] { sim.pasteboard.app_copy(newer_copy()); });
    }
    if (c.quit_after) {
      // Single-threaded here: a paste whose key is out gets no time of its own.
      sim.clock.schedule_in(*c.quit_after, [&sim] { sim.pasteboard.pending_restore().restore_at_quit(0ms); });
    }

    // The second argument is the text the selection must still have, compared exactly: in the
    // second case one blank more at the end is enough to refuse.
    auto result = paste_over_selection(sim.desktop(), "The cat sat.", "猫坐着。");

    EXPECT_EQ(result.ok(), !c.want);
    // An unexpected success has already failed above; its error must not be read.
    if (c.want && !result.ok()) {
      EXPECT_EQ(result.error(), *c.want);
    }
    EXPECT_EQ(app.pasted, c.want_pasted);
    EXPECT_EQ(!sim.posted.empty(), c.want_posted);
    // Holds for refused and interrupted pastes too: a modifier left down would spoil the user's
    // next keys.
    EXPECT_TRUE(sim.keys_held().empty());
    // The user's contents are back (a refused write never replaced them), unless something
    // newer came.
    EXPECT_EQ(sim.pasteboard.items, c.want_clipboard.value_or(c.users));
    // Both ways of writing count, and so does an attempt that was refused: the case with
    // refuse_writes expects a touched clipboard although its contents never changed.
    EXPECT_EQ(sim.pasteboard.count_of("replace") + sim.pasteboard.count_of("replace_own") > 0,
              c.want_clipboard_touched);
    // Put back once at most, by the paste or by the program's end.
    EXPECT_LE(sim.pasteboard.count_of("replace_own"), 1u);
    for (const auto& op : sim.pasteboard.operations) {
      // The copy by another program is the one operation that cannot take this process's lock.
      EXPECT_TRUE(op.under_lock || op.name == "app_copy") << op.name;
    }
    // An exact time catches a wait that was skipped or run twice even when the result and the
    // clipboard are right.
    EXPECT_EQ(sim.clock.now(), c.want_elapsed);
  }
}

// The replacement answers a focus change before the key as what it is, not as a failed write.
TEST(GuardedPasteTest, AnotherApplicationInFrontBeforeTheKeyIsAChangeOfTarget) {
  SimDesktop sim;
  // The selection matches but the field refuses direct writes, so the replacement has to go on to
  // the paste, where the focus is checked again.
  sim.add_app(SimApp{.pid = kAppPid,
                     .field = SimField{.selected_text = AttributeValue("cat"), .refuses_writes = true}});
  auto& other_app = sim.add_app(SimApp{.pid = 301, .field = SimField{}});
  // 30 ms lies within the quiet wait before the key, as in the table above.
  sim.clock.schedule_in(30ms, [&] { sim.focus(&other_app); });
  // "300" is kAppPid as text, the form in which the replacement takes its target.
  auto result = replace_selection(sim.desktop(), "300", TextOrigin::SelectedText, "cat", "猫");
  ASSERT_FALSE(result.ok());
  // The caller can tell this from a field that cannot be written, although the direct write was
  // refused as well.
  EXPECT_EQ(result.error(), core::CoreError::target_app_changed());
  EXPECT_TRUE(sim.posted.empty());
}

}  // namespace
}  // namespace kivo::platform
