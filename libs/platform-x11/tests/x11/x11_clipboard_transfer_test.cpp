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
#include "kivo/platform/pending_restore.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "x11_clipboard_manager.hpp"
#include "x11_raw_owner.hpp"
#include "x11_settings_daemon.hpp"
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

// A 10 MB image goes out and comes in through INCR pieces, byte for byte.
TEST(X11ClipboardTransferTest, LargeValuesTravelInPiecesBothWays) {
  if (!have_display() || !testing::have_tool("xclip")) KIVO_SKIP_MISSING() << "no X display or xclip";
  const std::string image = noise(10u << 20);
  {
    X11Pasteboard ours(nullptr, patient_limits());
    ours.clear_contents();
    ASSERT_TRUE(ours.write_items({PasteboardItem{{"UTF8_STRING", "caption"}, {"image/png", image}}}));
    EXPECT_EQ(run("xclip -selection clipboard -t image/png -o"), image);
    EXPECT_EQ(run("xclip -selection clipboard -o"), "caption");
  }
  X11Pasteboard reader(nullptr, patient_limits());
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
  // The cap is checked with time to spare: on a loaded machine a read at the cap
  // can outlast a short time bound, and then it would prove nothing about the cap.
  X11PasteboardLimits patient = patient_limits();
  patient.max_read_bytes = 1u << 20;
  X11Pasteboard reader(nullptr, patient);
  {
    X11Pasteboard other(nullptr, patient_limits());
    other.clear_contents();
    ASSERT_TRUE(other.write_items({PasteboardItem{{"UTF8_STRING", "small"},
                                                  {"image/png", noise(2u << 20)},
                                                  {"text/html", noise(patient.max_read_bytes)}}}));
    EXPECT_EQ(reader.data_for_type(0, "image/png"), std::nullopt);  // over the cap, in pieces
    const auto at_cap = reader.data_for_type(0, "text/html");
    ASSERT_TRUE(at_cap.has_value());
    EXPECT_EQ(at_cap->size(), patient.max_read_bytes);
    EXPECT_EQ(reader.read_string(), "small");  // a read after an abandoned one still works
  }
  X11PasteboardLimits brief;
  brief.max_read_bytes = 1u << 20;
  brief.read_step_timeout = 300ms;
  brief.read_total_timeout = 1000ms;
  X11Pasteboard impatient(nullptr, brief);
  testing::RawSelectionOwner silent("CLIPBOARD", [](Display* d, const XSelectionRequestEvent& r) {
    if (target_name(d, r.target) == "UTF8_STRING") return testing::kStaySilent;
    return testing::RawSelectionOwner::reply_bytes(d, r, std::string(2u << 20, 'x'));
  });
  ASSERT_TRUE(silent.ok());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(impatient.read_string(), std::nullopt);
  EXPECT_EQ(impatient.data_for_type(0, "text/html"), std::nullopt);  // one property over the cap
  // Nor does its list of types come: what it holds is unknown, so no snapshot of it is whole.
  EXPECT_EQ(impatient.item_types(), std::nullopt);
  EXPECT_FALSE(snapshot_pasteboard(impatient).complete);
  // An owner that never answers would hold an unbounded read for ever; the bound here leaves
  // a loaded machine room and still tells the read's own time bound from none.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A snapshot has one deadline over all its types: an owner that lists types and then never
// sends them holds it that long, not each type's own read limit over again.
TEST(X11ClipboardTransferTest, ASnapshotGivesUpAtItsDeadline) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  X11PasteboardLimits limits;
  limits.read_step_timeout = 60s;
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
  // Each of the two types' own limit is a minute: well under one, it was the snapshot's deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A requestor that stops asking for the next piece is dropped, with a round trip to the server.
// A question that comes meanwhile is read into Xlib's queue by that round trip: it is answered
// from there, not once the next byte arrives, which the asker, waiting for its answer, never
// sends. To make it come meanwhile, the server is held from before the transfer's time runs out
// until after the question is put; whether it did come meanwhile shows afterwards: just before
// the question the requestor asks for the next piece after all, and a transfer not yet dropped
// when the two are read sends that piece before the answer. A round in which the drop came
// first or last proves nothing, and is played again.
TEST(X11ClipboardTransferTest, AQuestionThatComesWhileAStalledTransferIsDroppedIsAnswered) {
  if (!have_display()) KIVO_SKIP_MISSING() << "no X display";
  // The test's grab must come within this of the announcement, and the drop within its sleep.
  X11PasteboardLimits limits;
  limits.serve_piece_timeout = 1s;
  X11Pasteboard ours(nullptr, limits);
  ours.clear_contents();
  ASSERT_TRUE(ours.write_items({PasteboardItem{{"UTF8_STRING", "small"}, {"image/png", noise(2u << 20)}}}));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False);
  const Atom png = XInternAtom(d, "image/png", False), piece = XInternAtom(d, "KIVO_TEST_PIECE", False);
  const auto answer_to = [&](Window window, Atom target) {
    for (const auto asked = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - asked < 30s;) {
      XEvent event;
      if (XCheckTypedWindowEvent(d, window, SelectionNotify, &event) && event.xselection.target == target)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  const auto holds_property = [&](Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return type != None;
  };

  bool came_during_the_drop = false;
  for (int round = 1; round <= 5 && !came_during_the_drop; ++round) {
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // The value comes in pieces; the announcement is taken, the first piece not asked for.
    XConvertSelection(d, clipboard, png, piece, window, CurrentTime);
    XFlush(d);
    ASSERT_TRUE(answer_to(window, png));

    XGrabServer(d);
    XSync(d, False);
    // Only the server thread watches the window, and only while the transfer lasts: still
    // watched now, the drop has not reached the server, nor can it until the server is let go.
    XWindowAttributes attributes;
    XGetWindowAttributes(d, window, &attributes);
    const bool pending = (attributes.all_event_masks & PropertyChangeMask) != 0;
    if (pending) {
      // The transfer's time runs out meanwhile; dropping it waits for the server.
      std::this_thread::sleep_for(limits.serve_piece_timeout + round * 500ms);
      XDeleteProperty(d, window, piece);
      XConvertSelection(d, clipboard, targets, XInternAtom(d, "KIVO_TEST_TARGETS", False), window, CurrentTime);
    }
    XUngrabServer(d);
    XFlush(d);
    if (pending) {
      ASSERT_TRUE(answer_to(window, targets)) << "the question was left waiting";
      // No piece came: the transfer was gone when the request for it and the question were read.
      came_during_the_drop = !holds_property(window, piece);
    }
    XDestroyWindow(d, window);
  }
  EXPECT_TRUE(came_during_the_drop) << "in no round did the question come while the transfer was being dropped";
  XCloseDisplay(d);
}

TEST(X11ClipboardTransferTest, QuittingHandsTheClipboardToTheManager) {
  if (!have_display() || !testing::have_tool("xclip")) KIVO_SKIP_MISSING() << "no X display or xclip";
  testing::StandInClipboardManager manager;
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
  EXPECT_LT(std::chrono::steady_clock::now() - leaving, 25s) << "the hand-over stalled";
  EXPECT_TRUE(manager.asked());
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's text");
  EXPECT_EQ(run("xclip -selection clipboard -t image/png -o"), image);
}

// Xfce's settings daemon, and those built on its code in other desktops, fetch every type at an
// owner's exit in one MULTIPLE request, the large ones in pieces, and then own the clipboard: once
// we have gone it is theirs, holding our text and image as they were.
TEST(X11ClipboardTransferTest, QuittingHandsTheClipboardToTheDesktopsSettingsDaemon) {
  if (!have_display() || !testing::have_tool("xclip")) KIVO_SKIP_MISSING() << "no X display or xclip";
  testing::SettingsDaemonClipboardManager manager;
  if (!manager.skip_reason().empty()) KIVO_SKIP_MISSING() << manager.skip_reason();
  ASSERT_TRUE(manager.ready()) << "the settings daemon did not take the manager's selection\n" << manager.log();
  const std::string image = noise(1u << 20);
  {
    X11Pasteboard ours(nullptr, patient_limits());
    ours.clear_contents();
    ASSERT_TRUE(ours.write_items({PasteboardItem{{"UTF8_STRING", "the user's text"}, {"image/png", image}}}));
  }
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), manager.window())
      << "nobody took the clipboard over\n" << manager.log();
  XCloseDisplay(d);
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's text");
  EXPECT_TRUE(run("xclip -selection clipboard -t image/png -o") == image) << "the image did not come whole";
}

// The program's end in the middle of a replacement, one that skips the destructors included: the
// user's contents go back over the translation and reach the clipboard manager, not the translation.
TEST(X11ClipboardTransferTest, AnEndDuringAReplacementLeavesTheUsersContentsWithTheManager) {
  if (!have_display() || !testing::have_tool("xclip")) KIVO_SKIP_MISSING() << "no X display or xclip";
  testing::StandInClipboardManager manager;
  ASSERT_TRUE(manager.ok());
  X11Pasteboard users_program;
  ASSERT_TRUE(copy_to_clipboard(users_program, "the user's text").ok());
  X11Pasteboard ours(nullptr, patient_limits());
  PendingRestore& pending = ours.pending_restore();
  ASSERT_TRUE(pending.write("translation", snapshot_pasteboard(ours)).count);
  EXPECT_EQ(run("xclip -selection clipboard -o"), "translation");

  pending.restore_at_quit(0ms);
  ours.hand_over();
  EXPECT_TRUE(manager.asked());
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's text");
}

}  // namespace
}  // namespace kivo::platform
