// Large, slow and oversized clipboard values, and the hand-over to a
// clipboard manager. Runs under the test script's X server; skipped without.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "desktop_complete.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "x11_raw_owner.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::have_display;
using testing::run;

std::string noise(std::size_t size) {
  std::string data(size, '\0');
  std::mt19937 random(7);
  for (auto& c : data) c = static_cast<char>(random());
  return data;
}

std::string target_name(Display* d, Atom atom) {
  char* raw = XGetAtomName(d, atom);
  std::string name = raw;
  XFree(raw);
  return name;
}

// A 10 MB image goes out and comes in through INCR pieces, byte for byte.
TEST(X11ClipboardTransferTest, LargeValuesTravelInPiecesBothWays) {
  if (!have_display() || !testing::have_tool("xclip")) KIVO_SKIP_MISSING() << "no X display or xclip";
  const std::string image = noise(10u << 20);
  {
    X11Pasteboard ours;
    ours.clear_contents();
    ASSERT_TRUE(ours.write_items({PasteboardItem{{"UTF8_STRING", "caption"}, {"image/png", image}}}));
    EXPECT_EQ(run("xclip -selection clipboard -t image/png -o"), image);
    EXPECT_EQ(run("xclip -selection clipboard -o"), "caption");
  }
  X11Pasteboard reader;
  testing::FedChild xclip({"xclip", "-selection", "clipboard", "-t", "image/png", "-i", "-quiet"}, image);
  ASSERT_TRUE(xclip.ok());
  ASSERT_TRUE(testing::wait_until([&] {
    auto types = reader.item_types();
    return types && types->size() == 1;
  }));
  EXPECT_EQ(reader.data_for_type(0, "image/png"), image);
  reader.clear_contents();
}

// What another client holds is read with a cap per type and a time bound:
// an oversized type and an owner that never answers both count as unreadable.
TEST(X11ClipboardTransferTest, OversizedAndSilentTypesAreUnreadable) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11PasteboardLimits limits;
  limits.max_read_bytes = 1u << 20;
  limits.read_step_timeout = 300ms;
  limits.read_total_timeout = 1000ms;
  X11Pasteboard reader(nullptr, limits);
  {
    X11Pasteboard other;
    other.clear_contents();
    ASSERT_TRUE(other.write_items({PasteboardItem{{"UTF8_STRING", "small"},
                                                  {"image/png", noise(2u << 20)},
                                                  {"text/html", noise(limits.max_read_bytes)}}}));
    EXPECT_EQ(reader.data_for_type(0, "image/png"), std::nullopt);  // over the cap, in pieces
    EXPECT_EQ(reader.data_for_type(0, "text/html")->size(), limits.max_read_bytes);  // at the cap
    EXPECT_EQ(reader.read_string(), "small");  // a read after an abandoned one still works
  }
  testing::RawSelectionOwner silent("CLIPBOARD", [](Display* d, const XSelectionRequestEvent& r) {
    if (target_name(d, r.target) == "UTF8_STRING") return testing::kStaySilent;
    return testing::RawSelectionOwner::reply_bytes(d, r, std::string(2u << 20, 'x'));
  });
  ASSERT_TRUE(silent.ok());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.read_string(), std::nullopt);
  EXPECT_EQ(reader.data_for_type(0, "text/html"), std::nullopt);  // one property over the cap
  // Nor does its list of types come: what it holds is unknown, so no snapshot of it is whole.
  EXPECT_EQ(reader.item_types(), std::nullopt);
  EXPECT_FALSE(snapshot_pasteboard(reader).complete);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A snapshot has one deadline over all its types: an owner that lists types and then never
// sends them holds it that long, not each type's own read limit over again.
TEST(X11ClipboardTransferTest, ASnapshotGivesUpAtItsDeadline) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11PasteboardLimits limits;
  limits.read_step_timeout = 4000ms;
  X11Pasteboard reader(nullptr, limits);
  testing::RawSelectionOwner silent("CLIPBOARD", [](Display* d, const XSelectionRequestEvent& r) {
    if (target_name(d, r.target) != "TARGETS") return testing::kStaySilent;
    return testing::RawSelectionOwner::reply_atoms(
        d, r, {static_cast<long>(XInternAtom(d, "UTF8_STRING", False)),
               static_cast<long>(XInternAtom(d, "text/html", False))});
  });
  ASSERT_TRUE(silent.ok());
  const auto started = std::chrono::steady_clock::now();
  const auto snapshot = snapshot_pasteboard(reader, system_clock(), SnapshotLimits{.deadline = 500ms});
  EXPECT_FALSE(snapshot.complete);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// A requestor that stops asking for the next piece is dropped, with a round trip to the server.
// A question that comes meanwhile (the server is held for a moment so that it does) is read into
// Xlib's queue by that round trip: it is answered from there, not once the next byte arrives,
// which the asker, waiting for its answer, never sends.
TEST(X11ClipboardTransferTest, AQuestionThatComesWhileAStalledTransferIsDroppedIsAnswered) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11PasteboardLimits limits;
  limits.serve_piece_timeout = 300ms;
  X11Pasteboard ours(nullptr, limits);
  ours.clear_contents();
  ASSERT_TRUE(ours.write_items({PasteboardItem{{"UTF8_STRING", "small"}, {"image/png", noise(2u << 20)}}}));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False);
  const auto answer_to = [&](Atom target) {
    for (const auto asked = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - asked < 5s;) {
      XEvent event;
      if (XCheckTypedWindowEvent(d, window, SelectionNotify, &event) && event.xselection.target == target)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // The value comes in pieces; the first is taken, the next never asked for.
  XConvertSelection(d, clipboard, XInternAtom(d, "image/png", False), XInternAtom(d, "KIVO_TEST_PIECE", False),
                    window, CurrentTime);
  XFlush(d);
  ASSERT_TRUE(answer_to(XInternAtom(d, "image/png", False)));

  XGrabServer(d);
  XSync(d, False);
  std::this_thread::sleep_for(limits.serve_piece_timeout + 300ms);  // dropping it waits for the server
  XConvertSelection(d, clipboard, targets, XInternAtom(d, "KIVO_TEST_TARGETS", False), window, CurrentTime);
  XUngrabServer(d);
  XFlush(d);
  EXPECT_TRUE(answer_to(targets)) << "the question was left waiting";
  XDestroyWindow(d, window);
  XCloseDisplay(d);
}

// Limits a loaded machine meets: copying a large value between two clients
// can take seconds when the clients and the X server share two busy cores.
X11PasteboardLimits patient_limits() {
  X11PasteboardLimits limits;
  limits.read_step_timeout = 30s;
  limits.read_total_timeout = 60s;
  limits.serve_piece_timeout = 30s;
  limits.hand_over_timeout = 60s;
  return limits;
}

// A minimal clipboard manager: on SAVE_TARGETS it copies every listed target
// of the clipboard into a pasteboard of its own, which then owns the clipboard.
class FakeClipboardManager {
 public:
  FakeClipboardManager()
      : store_(nullptr, patient_limits()),
        owner_("CLIPBOARD_MANAGER", [this](Display* d, const XSelectionRequestEvent& r) {
          if (target_name(d, r.target) != "SAVE_TARGETS") return Atom{None};
          saved_ = snapshot_pasteboard(store_);
          store_.clear_contents();
          (void)store_.write_items(saved_.items);
          asked_ = true;
          return r.property;
        }) {}
  bool ok() const { return owner_.ok(); }
  bool asked() const { return asked_; }

 private:
  X11Pasteboard store_;
  PasteboardSnapshot saved_;
  std::atomic<bool> asked_{false};
  testing::RawSelectionOwner owner_;
};

TEST(X11ClipboardTransferTest, QuittingHandsTheClipboardToTheManager) {
  if (!have_display() || !testing::have_tool("xclip")) KIVO_SKIP_MISSING() << "no X display or xclip";
  FakeClipboardManager manager;
  ASSERT_TRUE(manager.ok());
  const std::string image = noise(1u << 20);
  std::optional<X11Pasteboard> ours(std::in_place, nullptr, patient_limits());
  ours->clear_contents();
  ASSERT_TRUE(ours->write_items({PasteboardItem{{"UTF8_STRING", "the user's text"}, {"image/png", image}}}));
  // Going away waits for the manager's answer, which comes once it has copied everything. The
  // limits are there for a stalled manager: a copy that goes well takes a moment, not until a
  // read gives up.
  const auto leaving = std::chrono::steady_clock::now();
  ours.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - leaving, 5s) << "the hand-over stalled";
  EXPECT_TRUE(manager.asked());
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's text");
  EXPECT_EQ(run("xclip -selection clipboard -t image/png -o"), image);
}

}  // namespace
}  // namespace kivo::platform
