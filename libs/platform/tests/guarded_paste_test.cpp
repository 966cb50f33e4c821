// The guarded paste on the simulated desktop: pasted only over the unchanged selection of an
// application that is no terminal, and the user's clipboard back afterwards on every path.
#include <gtest/gtest.h>

#include <functional>

#include "kivo/platform/guarded_paste.hpp"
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
  return {
      PasteboardItem{{"text/html", "<b>mine</b>"}, {std::string(testing::kSimTextType), "mine"}},
      PasteboardItem{{"image/png", std::string("\x89PNG\0\x01", 6)}},
  };
}

constexpr auto kQuietBefore = kPasteQuietBeforeChecks * kPasteFetchInterval;
constexpr auto kQuietAfter = kPasteQuietAfterChecks * kPasteFetchInterval;

struct PasteCase {
  const char* name{};
  std::string selection_now = "The cat sat.";
  bool terminal = false;
  bool takes_paste = true;
  bool refuse_writes = false;
  std::optional<int> fail_source{};
  std::chrono::milliseconds paste_delay{0};
  // A clipboard watcher reads the new contents this long after the paste began.
  std::optional<std::chrono::milliseconds> watcher_reads_after{};
  // Someone reads the clipboard every 20 ms from the start, and never stops.
  bool poller = false;
  // expected: none is success
  std::optional<PlatformError> want{};
  bool want_posted = true;            // Ctrl+V reached the application
  bool want_clipboard_touched = true;  // anything was written to the clipboard
  std::chrono::milliseconds want_elapsed{kQuietBefore + 60ms + kQuietAfter};
};

TEST(GuardedPasteTest, PastesOnlyOverTheUnchangedSelectionAndPutsTheClipboardBack) {
  const PasteCase cases[] = {
      {.name = "unchanged selection: pasted"},
      {.name = "the selection changed: refused, nothing posted",
       .selection_now = "The cat sat. ",
       .want = PlatformError::other(kSelectionChangedMessage),
       .want_posted = false,
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "a terminal: refused, nothing posted",
       .terminal = true,
       .want = PlatformError::not_writable(kSelectionReadOnly),
       .want_posted = false,
       .want_clipboard_touched = false,
       .want_elapsed = 0ms},
      {.name = "the clipboard refuses the text: its error, nothing posted",
       .refuse_writes = true,
       .want = PlatformError::clipboard_unavailable(std::string("Unknown error while interacting with the clipboard: ") +
                                                    std::string(kPasteboardWriteRefused)),
       .want_posted = false,
       .want_elapsed = 0ms},
      {.name = "no key source: its error, the clipboard put back",
       .fail_source = 1,
       .want = PlatformError::other(kNoKeyEventSource),
       .want_posted = false,
       .want_elapsed = kQuietBefore},
      {.name = "an application that takes no paste: the clipboard back after the wait",
       .takes_paste = false,
       .want_elapsed = kQuietBefore + 60ms + kPasteFetchChecks * kPasteFetchInterval},
      {.name = "a busy application fetches the text a while after the key",
       .paste_delay = 700ms,
       .want_elapsed = kQuietBefore + 700ms + kQuietAfter},
      {.name = "a clipboard watcher reads the new contents first: its read is not the paste",
       .paste_delay = 100ms,
       .watcher_reads_after = 30ms,
       .want_elapsed = 40ms + kQuietBefore + 100ms + kQuietAfter},
      {.name = "a slow watcher reads only after the key, the application's paste follows later",
       .paste_delay = 350ms,
       .watcher_reads_after = kQuietBefore + 90ms,
       .want_elapsed = kQuietBefore + 360ms + kQuietAfter},
      {.name = "a reader polling the clipboard holds neither wait past its limit",
       .poller = true,
       .want_elapsed = (kPasteQuietBeforeLimit + kPasteQuietAfterLimit) * kPasteFetchInterval + 60ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim;
    auto& app = sim.add_app(SimApp{.pid = 300,
                                   .field = SimField{.selected_text = AttributeValue(c.selection_now)},
                                   .takes_paste = c.takes_paste,
                                   .paste_delay = c.paste_delay,
                                   .terminal = c.terminal});
    sim.pasteboard.set_items(users_items());
    sim.pasteboard.refuse_writes = c.refuse_writes;
    sim.fail_source_number = c.fail_source;
    std::function<void()> poll = [&sim, &poll] {
      (void)sim.pasteboard.app_fetch_string();
      sim.clock.schedule_in(20ms, poll);
    };
    if (c.poller) sim.clock.schedule_in(10ms, poll);
    if (c.watcher_reads_after) {
      sim.clock.schedule_in(*c.watcher_reads_after, [&sim] { (void)sim.pasteboard.app_fetch_string(); });
    }

    auto result = paste_over_selection(sim.desktop(), "The cat sat.", "猫坐着。");

    if (c.want) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.want);
    } else {
      EXPECT_TRUE(result.ok());
    }
    EXPECT_EQ(app.pasted, c.want_posted && c.takes_paste ? std::vector<std::string>{"猫坐着。"}
                                                         : std::vector<std::string>{});
    EXPECT_EQ(!sim.posted.empty(), c.want_posted);
    EXPECT_TRUE(sim.keys_held().empty());
    // The user's contents are back (a refused write cannot write them back either, but it
    // never replaced them).
    if (!c.refuse_writes) {
      EXPECT_EQ(sim.pasteboard.items, users_items());
    }
    EXPECT_EQ(!sim.pasteboard.operations.empty(), c.want_clipboard_touched);
    for (const auto& op : sim.pasteboard.operations) EXPECT_TRUE(op.under_lock) << op.name;
    EXPECT_EQ(sim.clock.now(), c.want_elapsed);
  }
}

}  // namespace
}  // namespace kivo::platform
