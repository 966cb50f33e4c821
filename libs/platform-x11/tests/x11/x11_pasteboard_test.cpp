// Runs under the test script's X server (DISPLAY); skipped without one.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "x11_raw_owner.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::have_display;
using testing::run;
using testing::wait_until;

bool have_xclip() { return testing::have_tool("xclip"); }

PasteboardItem rich_item() {
  return PasteboardItem{{"text/html", "<b>previous</b>"},
                        {"UTF8_STRING", "previous ✓"},
                        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}};
}

TEST(X11PasteboardTest, OurTextIsServedToOtherClients) {
  if (!have_display() || !have_xclip()) KIVO_SKIP_MISSING() << "no X display or xclip";
  X11Pasteboard board;
  ASSERT_TRUE(board.is_available());
  const auto before = board.change_count();
  ASSERT_TRUE(copy_to_clipboard(board, "héllo 世界\n").ok());
  EXPECT_NE(board.change_count(), before);
  // A paste fetches the data (counted); asking for the types alone is no paste.
  const auto fetched = board.fetch_count();
  auto targets = run("xclip -selection clipboard -t TARGETS -o");
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos);
  EXPECT_EQ(board.fetch_count(), fetched);
  EXPECT_EQ(run("xclip -selection clipboard -o"), "héllo 世界\n");
  // (Counted once the answer is sent, which may be after xclip has printed it.)
  EXPECT_TRUE(wait_until([&] { return board.fetch_count() == fetched + 1; }, 5s)) << board.fetch_count();
  EXPECT_EQ(board.read_string(), "héllo 世界\n");
}

// A clipboard watcher's read is no paste: each fetch is counted for the process of the window that
// asked, so a paste can be told by the focused application's process.
TEST(X11PasteboardTest, FetchesAreCountedForTheRequestorsProcess) {
  if (!have_display() || !have_xclip()) KIVO_SKIP_MISSING() << "no X display or xclip";
  X11Pasteboard ours;
  X11Pasteboard reader_here;  // a window of this process asks
  ASSERT_TRUE(copy_to_clipboard(ours, "fetched").ok());
  const std::int64_t here = ::getpid();
  const auto all = ours.fetch_count();
  const auto by_us = ours.fetch_count_of(here);

  EXPECT_EQ(run("xclip -selection clipboard -o"), "fetched");  // another process
  ASSERT_TRUE(wait_until([&] { return ours.fetch_count() == all + 1; }, 5s));
  EXPECT_EQ(ours.fetch_count_of(here), by_us);

  EXPECT_EQ(reader_here.read_string(), "fetched");
  ASSERT_TRUE(wait_until([&] { return ours.fetch_count() == all + 2; }, 5s));
  EXPECT_EQ(ours.fetch_count_of(here), by_us + 1);
}

// Our contents go back only over what we wrote: once another program took the clipboard, its copy
// stays, even before our own count has heard of it.
TEST(X11PasteboardTest, OwnContentsAreReplacedOnlyWhileTheClipboardIsStillOurs) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  X11Pasteboard other;
  const PasteboardSnapshot users{{{{"UTF8_STRING", "the user's"}}}};

  auto written = write_clipboard_text_counted(ours, "translation");
  ASSERT_TRUE(written.result.ok() && written.count);
  EXPECT_TRUE(restore_own_pasteboard(ours, users, *written.count));
  EXPECT_EQ(other.read_string(), "the user's");

  written = write_clipboard_text_counted(ours, "translation");
  ASSERT_TRUE(written.result.ok() && written.count);
  ASSERT_TRUE(copy_to_clipboard(other, "copied meanwhile").ok());
  EXPECT_FALSE(restore_own_pasteboard(ours, users, *written.count));
  EXPECT_EQ(ours.read_string(), "copied meanwhile");
  EXPECT_EQ(other.read_string(), "copied meanwhile");
}

TEST(X11PasteboardTest, CopiesOfOtherClientsMoveTheCountAndAreRead) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  X11Pasteboard other;
  ASSERT_TRUE(ours.is_available() && other.is_available());
  ASSERT_TRUE(copy_to_clipboard(ours, "mine").ok());

  const auto baseline = ours.change_count();
  other.clear_contents();
  ASSERT_TRUE(other.write_items({rich_item()}));
  ASSERT_TRUE(wait_until([&] { return ours.change_count() != baseline; }));
  EXPECT_EQ(ours.read_string(), "previous ✓");

  auto types = ours.item_types();
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 1u);
  const auto& offered = (*types)[0];
  for (const char* type : {"text/html", "UTF8_STRING", "image/png"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), type), offered.end()) << type;
  }
  EXPECT_EQ(ours.data_for_type(0, "image/png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  EXPECT_EQ(ours.data_for_type(0, "application/x-nothing"), std::nullopt);
}

TEST(X11PasteboardTest, SnapshotAndRestoreKeepEveryTypeAndByte) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  X11Pasteboard other;
  other.clear_contents();
  ASSERT_TRUE(other.write_items({rich_item()}));

  auto snapshot = snapshot_pasteboard(ours);
  ASSERT_EQ(snapshot.items.size(), 1u);
  ASSERT_TRUE(copy_to_clipboard(ours, "scratch").ok());
  EXPECT_EQ(other.read_string(), "scratch");

  restore_pasteboard(ours, snapshot);
  // The other client now reads our restored contents as it had them.
  EXPECT_EQ(snapshot_pasteboard(other), snapshot);
  for (const auto& entry : rich_item()) {
    EXPECT_EQ(other.data_for_type(0, entry.type), entry.data) << entry.type;
  }

  // An empty snapshot leaves the clipboard owned by us and empty.
  restore_pasteboard(ours, PasteboardSnapshot{});
  EXPECT_EQ(other.read_string(), std::nullopt);
  auto left = other.item_types();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty() || (*left)[0].empty());
}

TEST(X11PasteboardTest, ReadsWhatAnotherProgramCopied) {
  if (!have_display() || !have_xclip()) KIVO_SKIP_MISSING() << "no X display or xclip";
  X11Pasteboard board;
  const auto baseline = board.change_count();

  const std::string text = "copied by xclip  ";
  testing::FedChild xclip({"xclip", "-selection", "clipboard", "-i", "-quiet"}, text);
  ASSERT_TRUE(xclip.ok());

  EXPECT_TRUE(wait_until([&] { return board.change_count() != baseline; }));
  EXPECT_EQ(board.read_string(), text);

  // Taking the clipboard back ends xclip, which serves only while it owns it.
  board.clear_contents();
}

// An application on the X server that copies its selection when it gets
// Ctrl+C, through a clipboard connection of its own: at once, or late, only
// once the clipboard holds something again after the chord (the capture has
// given up and put the user's contents back), however slow the machine is.
class CopyingApp {
 public:
  CopyingApp(std::vector<PasteboardItem> copies, bool late)
      : copies_(std::move(copies)), late_(late) {
    window_.select(KeyPressMask);
    focused_ = window_.focus();
    thread_ = std::thread([this] { loop(); });
  }
  ~CopyingApp() {
    stop_ = true;
    thread_.join();
  }
  bool focused() const { return focused_; }

 private:
  void loop() {
    Display* d = window_.display();
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == KeyPress && (event.xkey.state & ControlMask) &&
            XLookupKeysym(&event.xkey, 0) == XK_c) {
          if (late_) {
            // The capture emptied the clipboard before the chord; wait until it holds the
            // user's contents again. Read over the wire, not from our change count, which can
            // lag behind the emptying on a loaded machine and let the copy land in the polling.
            wait_until([&] {
              const auto text = board_.read_string();
              return text && !text->empty();
            }, 5000ms);
            testing::sleep_ms(20);
          }
          board_.clear_contents();
          (void)board_.write_items(copies_);
        }
      }
      pollfd pfd{ConnectionNumber(d), POLLIN, 0};
      poll(&pfd, 1, 20);
    }
  }

  testing::TestWindow window_;
  X11Pasteboard board_;
  std::vector<PasteboardItem> copies_;
  bool late_;
  bool focused_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(X11PasteboardTest, SelectionCaptureThroughTheRealClipboard) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  struct Case {
    const char* name;
    std::vector<PasteboardItem> copies;
    bool late;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"text copy", {PasteboardItem{{"UTF8_STRING", "the selected words"}}}, false,
       "the selected words"},
      {"image-only copy", {PasteboardItem{{"image/png", "png-bytes"}}}, false, std::nullopt},
      {"copy arriving after the polling", {PasteboardItem{{"UTF8_STRING", "late"}}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    X11Pasteboard board;
    X11KeyEvents keys;
    testing::SimDesktop no_accessibility;  // the focused element exposes no selection
    ASSERT_TRUE(copy_to_clipboard(board, "previous").ok());
    {
      CopyingApp app(c.copies, c.late);
      ASSERT_TRUE(app.focused());
      Desktop desktop{no_accessibility, board, keys, system_clock()};
      auto result = capture_selection(desktop);
      if (c.want) {
        ASSERT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(*result, *c.want) << c.name;
      } else {
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), PlatformError::no_selection()) << c.name;
      }
      // What the user had is back on the clipboard, for other clients too.
      X11Pasteboard observer;
      EXPECT_EQ(observer.read_string(), "previous") << c.name;
    }
  }
}

// Requests from windows that are gone by the time we answer: each used to
// reach Xlib's default error handler, which ends the process.
TEST(X11PasteboardTest, RequestsFromVanishedWindowsAreDropped) {
  if (!have_display() || !have_xclip()) KIVO_SKIP_MISSING() << "no X display or xclip";
  X11Pasteboard board(nullptr);
  board.clear_contents();
  ASSERT_TRUE(board.write_items({PasteboardItem{{"UTF8_STRING", "kept"},
                                                {"image/png", std::string(3u << 20, 'p')}}}));
  testing::TestWindow client;
  ASSERT_TRUE(client.ok());
  Display* d = client.display();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Window owner = XGetSelectionOwner(d, clipboard);
  ASSERT_NE(owner, 0u);
  for (const char* target : {"UTF8_STRING", "TARGETS", "image/png", "TEXT"}) {
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, gone);
    XEvent request{};
    request.xselectionrequest.type = SelectionRequest;
    request.xselectionrequest.owner = owner;
    request.xselectionrequest.requestor = gone;
    request.xselectionrequest.selection = clipboard;
    request.xselectionrequest.target = XInternAtom(d, target, False);
    request.xselectionrequest.property = XInternAtom(d, "KIVO_TEST_PROPERTY", False);
    request.xselectionrequest.time = CurrentTime;
    XSendEvent(d, owner, False, NoEventMask, &request);
    XSync(d, False);
  }
  // Still serving, to other clients and to ourselves.
  EXPECT_EQ(run("xclip -selection clipboard -o"), "kept");
  EXPECT_EQ(board.read_string(), "kept");
}

// A TARGETS answer holding values that are no atoms: those are skipped.
TEST(X11PasteboardTest, TargetsThatAreNoAtomsAreSkipped) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard board;
  testing::RawSelectionOwner owner("CLIPBOARD", [](Display* d, const XSelectionRequestEvent& r) {
    char* raw = XGetAtomName(d, r.target);
    const std::string target = raw;
    XFree(raw);
    if (target == "TARGETS") {
      return testing::RawSelectionOwner::reply_atoms(
          d, r,
          {static_cast<long>(XInternAtom(d, "TARGETS", False)), 0x7ffffff0,
           static_cast<long>(XInternAtom(d, "UTF8_STRING", False)), 0x3fffffff,
           static_cast<long>(XA_STRING)});
    }
    return testing::RawSelectionOwner::reply_bytes(d, r, "text of the odd owner");
  });
  ASSERT_TRUE(owner.ok());
  auto types = board.item_types();
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 1u);
  EXPECT_EQ((*types)[0], (std::vector<std::string>{"UTF8_STRING", "STRING"}));
  EXPECT_EQ(board.read_string(), "text of the odd owner");
}

}  // namespace
}  // namespace kivo::platform
