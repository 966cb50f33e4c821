// Runs under the test script's X server (DISPLAY); skipped without one.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "x11_owner_watcher.hpp"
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

// A copy chord's copy is the focused application's own: each take of the clipboard by another
// client is told with the process of the window that took it, so that a clipboard manager's take
// (another process) passes for no copy of the application's.
TEST(X11PasteboardTest, TakesAreToldByTheTakersProcess) {
  if (!have_display() || !have_xclip()) KIVO_SKIP_MISSING() << "no X display or xclip";
  X11Pasteboard ours;
  X11Pasteboard taker_here;  // a window of this process takes it
  const std::int64_t here = ::getpid();
  const std::int64_t emptied = ours.clear_contents();
  EXPECT_FALSE(ours.taken_by_since(here, emptied)) << "our own take counted";

  {
    testing::FedChild other({"xclip", "-selection", "clipboard", "-i", "-quiet"}, "another process's");
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(wait_until([&] { return ours.read_string() == "another process's"; }, 5s));
    ASSERT_TRUE(wait_until([&] { return ours.change_count() != emptied; }, 5s));
    EXPECT_FALSE(ours.taken_by_since(here, emptied));
    EXPECT_TRUE(ours.taken_by_since(other.pid(), emptied));
    const std::int64_t after_other = ours.change_count();

    ASSERT_TRUE(copy_to_clipboard(taker_here, "this process's").ok());
    ASSERT_TRUE(wait_until([&] { return ours.change_count() != after_other; }, 5s));
    EXPECT_TRUE(ours.taken_by_since(here, emptied));
    EXPECT_TRUE(ours.taken_by_since(here, after_other));
    EXPECT_FALSE(ours.taken_by_since(other.pid(), after_other));
    taker_here.clear_contents();
  }
}

// Our contents go back only over what we wrote: once another program took the clipboard, its copy
// stays, even before our own count has heard of it. Clipboard managers and browsers learn of new
// contents from the owner changes the server tells them of: the write of the translation and the
// restore over it are each told once, with the contents already there (never an emptied
// clipboard first); a restore that finds a newer copy is neither made nor told.
TEST(X11PasteboardTest, OwnContentsGoBackOnlyWhileStillOursAndEveryChangeIsTold) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  X11Pasteboard other;
  testing::OwnerChangeWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  ASSERT_TRUE(copy_to_clipboard(other, "the user's").ok());
  const Window others = watcher.owner();
  const PasteboardSnapshot users = snapshot_pasteboard(ours);
  (void)watcher.changes();

  auto written = write_clipboard_text_counted(ours, "translation");
  ASSERT_TRUE(written.result.ok() && written.count);
  const Window our_window = watcher.owner();
  ASSERT_NE(our_window, others);
  EXPECT_EQ(watcher.changes(), std::vector<Window>{our_window}) << "the translation's write";
  EXPECT_TRUE(restore_own_pasteboard(ours, users, *written.count));
  EXPECT_EQ(watcher.changes(), std::vector<Window>{our_window}) << "the restore";
  EXPECT_EQ(other.read_string(), "the user's");

  written = write_clipboard_text_counted(ours, "translation");
  ASSERT_TRUE(written.result.ok() && written.count);
  ASSERT_TRUE(copy_to_clipboard(other, "copied meanwhile").ok());
  EXPECT_FALSE(restore_own_pasteboard(ours, users, *written.count));
  EXPECT_EQ(watcher.changes(), (std::vector<Window>{our_window, others}));
  EXPECT_EQ(ours.read_string(), "copied meanwhile");
  EXPECT_EQ(other.read_string(), "copied meanwhile");
}

// Whether what we wrote is still ours is asked of the X server: a copy another client made a
// moment ago counts before our serving thread has heard of it, and one made a moment before our
// write does not make ours look taken once the thread hears of it. (Each is tried a number of
// times: how far the thread is behind differs from one time to the next.)
TEST(X11PasteboardTest, WhetherOurWriteIsStillOursIsAskedOfTheServer) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  X11Pasteboard asker;
  testing::TestWindow copier;
  ASSERT_TRUE(copier.ok());
  Display* d = copier.display();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const auto copy = [&] {
    XSetSelectionOwner(d, clipboard, copier.window(), CurrentTime);
    XSync(d, False);
  };
  for (int round = 0; round < 20; ++round) {
    const auto count = ours.replace_with_string("translation");
    ASSERT_TRUE(count);
    EXPECT_TRUE(ours.still_ours(*count)) << round;
    copy();
    EXPECT_FALSE(ours.still_ours(*count)) << "a copy made a moment ago, round " << round;
  }
  for (int round = 0; round < 20; ++round) {
    copy();
    const auto count = ours.replace_with_string("translation");
    ASSERT_TRUE(count);
    // Once our serving thread has answered a question asked after the copy, it has heard of it.
    ASSERT_TRUE(asker.item_types());
    EXPECT_TRUE(ours.still_ours(*count)) << "a copy made before our write, round " << round;
  }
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

// A clipboard that holds only an X pixmap, as older X image programs copy, cannot be saved: the
// picture lives in its owner, and the copy chord would take the clipboard and give back none of
// it. The selection is not read that way: no chord reaches the focused program, and the owner
// keeps the clipboard.
TEST(X11PasteboardTest, AClipboardOfAPixmapIsNotTakenToCaptureTheSelection) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  testing::RawSelectionOwner image_program("CLIPBOARD", testing::offering_only_a_pixmap());
  ASSERT_TRUE(image_program.ok());
  X11Pasteboard board;
  X11KeyEvents keys;
  testing::SimDesktop no_accessibility;  // the focused element exposes no selection
  {
    // It would copy its selection on the chord.
    CopyingApp app({PasteboardItem{{"UTF8_STRING", "the selected words"}}}, false);
    ASSERT_TRUE(app.focused());
    Desktop desktop{no_accessibility, board, keys, system_clock()};
    auto result = capture_selection(desktop);
    ASSERT_FALSE(result.ok()) << *result;
    EXPECT_EQ(result.error(), PlatformError::other(kClipboardNotSavedForRead));
  }
  const std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(d);
  EXPECT_EQ(XGetSelectionOwner(d.get(), XInternAtom(d.get(), "CLIPBOARD", False)), image_program.window());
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

// What another client reads of one target of the CLIPBOARD as the property holds it; none when
// the owner refused or did not answer.
struct RawValue {
  std::string type;
  int format = 0;
  std::vector<unsigned long> units;  // each unit of the property, whatever its size
  bool operator==(const RawValue&) const = default;
};

void PrintTo(const RawValue& value, std::ostream* out) {
  *out << value.type << "/" << value.format << " {";
  for (auto unit : value.units) *out << " " << unit;
  *out << " }";
}

std::optional<RawValue> read_raw(Display* d, Window window, const char* target) {
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), property = XInternAtom(d, "KIVO_TEST_RAW", False);
  XConvertSelection(d, clipboard, XInternAtom(d, target, False), property, window, CurrentTime);
  XFlush(d);
  XEvent event;
  if (!wait_until([&] { return XCheckTypedWindowEvent(d, window, SelectionNotify, &event) == True; }, 30s) ||
      event.xselection.property == None) {
    return std::nullopt;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  RawValue value{testing::atom_name(d, type), format, {}};
  for (unsigned long i = 0; i < count; ++i) {
    if (format == 32) value.units.push_back(static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[i]));
    if (format == 16) value.units.push_back(static_cast<std::uint16_t>(reinterpret_cast<short*>(data)[i]));
    if (format == 8) value.units.push_back(data[i]);
  }
  if (data) XFree(data);
  return value;
}

std::vector<unsigned long> bytes_of(const std::string& text) {
  return std::vector<unsigned long>(reinterpret_cast<const unsigned char*>(text.data()),
                                    reinterpret_cast<const unsigned char*>(text.data()) + text.size());
}

// Each type of a snapshot goes back as its owner gave it: the property's type and format (a TEXT
// that came as Latin-1 STRING stays that, data of 32 and 16 bits a unit keeps its units), and the
// list of targets as the owner had it, with no text name added (MULTIPLE and TIMESTAMP are ours to
// answer). A type the owner lists but then refuses is left out, which loses nothing: the snapshot
// is whole.
TEST(X11PasteboardTest, ASnapshotGoesBackAsItsOwnerGaveIt) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  const std::string utf8 = "h\xc3\xa9llo", latin1 = "h\xe9llo";
  testing::RawSelectionOwner owner("CLIPBOARD", [&](Display* d, const XSelectionRequestEvent& r) -> Atom {
    const std::string target = testing::atom_name(d, r.target);
    const auto atom = [d](const char* name) { return static_cast<long>(XInternAtom(d, name, False)); };
    if (target == "TARGETS") {
      return testing::RawSelectionOwner::reply_atoms(
          d, r, {atom("TARGETS"), atom("UTF8_STRING"), atom("TEXT"), atom("application/x-kivo-numbers"),
                 atom("application/x-kivo-pairs"), atom("image/x-kivo-refused")});
    }
    if (target == "UTF8_STRING") return testing::RawSelectionOwner::reply_bytes(d, r, utf8);
    if (target == "TEXT") {
      XChangeProperty(d, r.requestor, r.property, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
      return r.property;
    }
    if (target == "application/x-kivo-numbers") {
      const long numbers[] = {1, 0xfffffffeL, 7};
      XChangeProperty(d, r.requestor, r.property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(numbers), 3);
      return r.property;
    }
    if (target == "application/x-kivo-pairs") {
      const short pairs[] = {1, -1};
      XChangeProperty(d, r.requestor, r.property, r.target, 16, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(pairs), 2);
      return r.property;
    }
    return None;
  });
  ASSERT_TRUE(owner.ok());
  const PasteboardSnapshot snapshot = snapshot_pasteboard(ours, system_clock(), SnapshotLimits{});
  EXPECT_TRUE(snapshot.complete);
  ASSERT_EQ(snapshot.items.size(), 1u);
  EXPECT_EQ(snapshot.items[0].size(), 4u);

  restore_pasteboard(ours, snapshot);
  testing::TestWindow reader;
  ASSERT_TRUE(reader.ok());
  Display* d = reader.display();
  const auto targets = read_raw(d, reader.window(), "TARGETS");
  ASSERT_TRUE(targets);
  std::vector<std::string> names;
  for (auto unit : targets->units) names.push_back(testing::atom_name(d, unit));
  EXPECT_EQ(names, (std::vector<std::string>{"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "TEXT",
                                             "application/x-kivo-numbers", "application/x-kivo-pairs"}));
  // As every owner must: the server time it took the clipboard at.
  const auto taken = read_raw(d, reader.window(), "TIMESTAMP");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->type, "INTEGER");
  EXPECT_EQ(taken->format, 32);
  ASSERT_EQ(taken->units.size(), 1u);
  EXPECT_NE(taken->units[0], 0u);
  EXPECT_EQ(read_raw(d, reader.window(), "UTF8_STRING"), (RawValue{"UTF8_STRING", 8, bytes_of(utf8)}));
  EXPECT_EQ(read_raw(d, reader.window(), "TEXT"), (RawValue{"STRING", 8, bytes_of(latin1)}));
  EXPECT_EQ(read_raw(d, reader.window(), "application/x-kivo-numbers"),
            (RawValue{"INTEGER", 32, {1, 0xfffffffeUL, 7}}));
  EXPECT_EQ(read_raw(d, reader.window(), "application/x-kivo-pairs"),
            (RawValue{"application/x-kivo-pairs", 16, {1, 0xffffUL}}));
  EXPECT_EQ(read_raw(d, reader.window(), "image/x-kivo-refused"), std::nullopt);
}

// A snapshot is one owner's. A copy made while a type is read, by another program or by the same
// one again with its window, leaves it incomplete: read on, the new owner's refusals of the older
// types counted as no loss, and the restore put a mixture back over the newest copy. A copy made
// while the last type is read counts too, though our serving thread may not have heard of it yet.
TEST(X11PasteboardTest, ASnapshotDuringWhichTheClipboardChangedHandsIsIncomplete) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  struct Case {
    const char* name;
    bool another_program;
    std::string copied_at;  // the type being read when the copy is made
  };
  const Case cases[] = {
      {"another program copies", true, "text/html"},
      {"the owner copies again", false, "text/html"},
      {"another program copies during the last type", true, "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X11Pasteboard ours;
    // The newest copy is text alone; it refuses the rest.
    testing::RawSelectionOwner newest("CLIPBOARD", [](Display* d, const XSelectionRequestEvent& r) -> Atom {
      const std::string target = testing::atom_name(d, r.target);
      if (target == "TARGETS") {
        return testing::RawSelectionOwner::reply_atoms(d, r, {static_cast<long>(XInternAtom(d, "TARGETS", False)),
                                                              static_cast<long>(XInternAtom(d, "UTF8_STRING", False))});
      }
      if (target == "UTF8_STRING") return testing::RawSelectionOwner::reply_bytes(d, r, "the newest copy");
      return None;
    });
    std::atomic<bool> copied{false};
    testing::RawSelectionOwner users("CLIPBOARD", [&](Display* d, const XSelectionRequestEvent& r) -> Atom {
      const std::string target = testing::atom_name(d, r.target);
      const auto atom = [d](const char* name) { return static_cast<long>(XInternAtom(d, name, False)); };
      if (target == "TARGETS") {
        return testing::RawSelectionOwner::reply_atoms(d, r, {atom("TARGETS"), atom("UTF8_STRING"), atom("text/html"),
                                                              atom("image/png")});
      }
      if (target == c.copied_at && !copied.exchange(true)) {
        if (c.another_program) {
          newest.take_again();
        } else {
          XSetSelectionOwner(d, r.selection, r.owner, CurrentTime);
        }
      }
      const std::string which = copied ? "new " : "old ";
      if (target == "UTF8_STRING" || target == "text/html" || target == "image/png") {
        return testing::RawSelectionOwner::reply_bytes(d, r, which + target);
      }
      return None;
    });
    ASSERT_TRUE(newest.ok() && users.ok());
    const PasteboardSnapshot snapshot = snapshot_pasteboard(ours, system_clock(), SnapshotLimits{});
    EXPECT_TRUE(copied);
    EXPECT_FALSE(snapshot.complete);
  }
}

// Each answer is matched to its own request: a refusal that comes late for a request given up on
// is not the answer to the next request for the same target, whose data comes after it.
TEST(X11PasteboardTest, ALateRefusalOfARequestGivenUpIsNotTheNextOnesAnswer) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11Pasteboard ours;
  std::optional<XSelectionRequestEvent> given_up;
  testing::RawSelectionOwner owner("CLIPBOARD", [&](Display* d, const XSelectionRequestEvent& r) -> Atom {
    if (testing::atom_name(d, r.target) != "text/html") return None;
    if (!given_up) {
      given_up = r;
      return testing::kStaySilent;
    }
    XEvent late{};
    late.xselection.type = SelectionNotify;
    late.xselection.requestor = given_up->requestor;
    late.xselection.selection = given_up->selection;
    late.xselection.target = given_up->target;
    late.xselection.property = None;
    late.xselection.time = given_up->time;
    XSendEvent(d, given_up->requestor, False, NoEventMask, &late);
    return testing::RawSelectionOwner::reply_bytes(d, r, "<b>kept</b>");
  });
  ASSERT_TRUE(owner.ok());
  const TypeRead silent = ours.read_type(0, "text/html", 200ms);
  EXPECT_FALSE(silent.entry || silent.refused);
  const TypeRead read = ours.read_type(0, "text/html", std::nullopt);
  ASSERT_TRUE(read.entry);
  EXPECT_EQ(read.entry->data, "<b>kept</b>");
}

// Types whose data names the owner's X resources are left out, by target name (never asked for)
// and by the type the data comes in: nothing served back from a snapshot names a resource that may
// be gone. What they stand for is a picture that only the owner holds: the snapshot is whole only
// where the same picture is kept as image data. An owner that offers a pixmap alone, as older X
// image programs copy, or a pixmap beside text, would lose the picture to a restore. The owner's
// own window, which X Toolkit programs offer beside their text, is no picture and no loss.
TEST(X11PasteboardTest, TypesThatNameTheOwnersResourcesAreLeftOut) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    const char* name;
    std::vector<std::string> offered;  // after TARGETS
    bool want_complete;
    PasteboardItem want_item;
    std::vector<std::string> want_asked;
  };
  const Case cases[] = {
      {"only a pixmap", {"TIMESTAMP", "PIXMAP"}, false, {}, {"TARGETS"}},
      {"text beside a drawing and every kind of resource",
       {"UTF8_STRING", "image/x-kivo-drawing", "PIXMAP", "BITMAP", "DRAWABLE", "WINDOW", "COLORMAP"},
       false,
       {{"UTF8_STRING", "text beside a drawing", "UTF8_STRING", 8}},
       {"TARGETS", "UTF8_STRING", "image/x-kivo-drawing"}},
      {"text beside its owner's window, as programs of the X Toolkit (xterm) offer",
       {"UTF8_STRING", "CLIENT_WINDOW", "TIMESTAMP"},
       true,
       {{"UTF8_STRING", "text beside a drawing", "UTF8_STRING", 8}},
       {"TARGETS", "UTF8_STRING"}},
      {"the same picture as PNG beside its pixmap and colormap",
       {"TIMESTAMP", "PIXMAP", "image/png", "COLORMAP"},
       true,
       {{"image/png", png, "image/png", 8}},
       {"TARGETS", "image/png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X11Pasteboard ours;
    std::mutex asked_mutex;
    std::vector<std::string> asked;
    testing::RawSelectionOwner owner("CLIPBOARD", [&](Display* d, const XSelectionRequestEvent& r) -> Atom {
      const std::string target = testing::atom_name(d, r.target);
      {
        std::lock_guard lock(asked_mutex);
        asked.push_back(target);
      }
      if (target == "TARGETS") {
        std::vector<long> targets = {static_cast<long>(r.target)};
        for (const auto& name : c.offered) targets.push_back(static_cast<long>(XInternAtom(d, name.c_str(), False)));
        return testing::RawSelectionOwner::reply_atoms(d, r, targets);
      }
      if (target == "UTF8_STRING") return testing::RawSelectionOwner::reply_bytes(d, r, "text beside a drawing");
      if (target == "image/png") return testing::RawSelectionOwner::reply_bytes(d, r, png);
      // A target of its own whose data is a drawable, its window as a window; each resource target
      // as the type it names. The resource is the owner's window, which is gone once it quits.
      const Atom type = target == "image/x-kivo-drawing" ? XA_DRAWABLE
                        : target == "CLIENT_WINDOW"      ? XA_WINDOW
                                                         : r.target;
      const long resource = static_cast<long>(r.owner);
      XChangeProperty(d, r.requestor, r.property, type, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&resource), 1);
      return r.property;
    });
    ASSERT_TRUE(owner.ok());
    const PasteboardSnapshot snapshot = snapshot_pasteboard(ours, system_clock(), SnapshotLimits{});
    EXPECT_EQ(snapshot.complete, c.want_complete);
    EXPECT_EQ(snapshot.items, std::vector<PasteboardItem>{c.want_item});
    {
      std::lock_guard lock(asked_mutex);
      EXPECT_EQ(asked, c.want_asked);
    }
  }
  X11Pasteboard ours;
  testing::RawSelectionOwner drawing("CLIPBOARD", [](Display* d, const XSelectionRequestEvent& r) -> Atom {
    const long resource = static_cast<long>(r.owner);
    XChangeProperty(d, r.requestor, r.property, XA_DRAWABLE, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&resource), 1);
    return r.property;
  });
  ASSERT_TRUE(drawing.ok());
  const TypeRead read = ours.read_type(0, "image/x-kivo-drawing", std::nullopt);
  EXPECT_FALSE(read.entry);
  EXPECT_TRUE(read.owner_held);
}

}  // namespace
}  // namespace kivo::platform
