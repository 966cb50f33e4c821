// A call about the selection that is not answered in time says nothing of the selection: the read
// is unsure, never "no selection" (which would have the focused paragraph rewritten whole) and
// never a paragraph showing none (which would let an older PRIMARY stand in). A process of its
// own: one call's limit, shorter here than the read's, is taken by the process's first connection
// to the bus. A peer on the private accessibility bus of with-atspi.sh plays each application
// (document_peer.hpp); it lives in the test process, whose window is in front.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "desktop_complete.hpp"
#include "document_peer.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "patient_desktop.hpp"
#include "peer_documents.hpp"
#include "x11_raw_owner.hpp"
#include "x11_test_tools.hpp"
#include "x11_test_window.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::Paragraph;
using testing::SelectionCalls;

// Well inside the read's limit (1.5 s): the read goes on after the call gave up.
constexpr std::chrono::milliseconds kCallLimit = 700ms;

X11AccessibilityOptions short_calls() {
  X11AccessibilityOptions options = testing::patient_accessibility();
  options.atspi_timeout = kCallLimit;
  return options;
}

class AtspiReadTimeLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_display() || !testing::have_tool("xdotool") || !std::getenv("AT_SPI_BUS_ADDRESS")) {
      KIVO_SKIP_MISSING() << "no X display, xdotool or accessibility bus";
    }
    ASSERT_TRUE(testing::run("xdotool windowactivate --sync " + std::to_string(window_.window())).has_value());
    ASSERT_TRUE(testing::wait_until([&] { return focused_app_pid(probe_) == std::to_string(getpid()); }));
    ASSERT_TRUE(copy_to_clipboard(board_, "the user's clipboard").ok());
  }

  // What the read of the focused element says, and that a replacement of `grabbed` writes and
  // pastes nothing.
  SelectionRead read_and_replace(testing::DocumentPeer& peer, const std::string& name, const std::string& grabbed) {
    auto element = probe_.focused_element();
    if (!element) {
      ADD_FAILURE() << "no focused element";
      return {};
    }
    SelectionRead read = element->read_selection();
    const std::optional<std::string> before = peer.text(name);
    const auto count = board_.change_count();
    EXPECT_FALSE(replace_selection(Desktop{probe_, board_, keys_, clock_}, std::to_string(getpid()),
                                   TextOrigin::SelectedText, grabbed, "译文。")
                     .ok());
    EXPECT_EQ(peer.text(name), before);
    EXPECT_EQ(board_.change_count(), count) << "pasted";
    return read;
  }

  testing::TestWindow window_;
  X11Accessibility probe_{nullptr, short_calls()};
  X11Pasteboard board_{nullptr, testing::patient_pasteboard()};
  X11KeyEvents keys_;
  testing::StretchedClock clock_{5};
};

TEST_F(AtspiReadTimeLimitTest, ASelectionCallNotAnsweredInTimeLeavesTheSelectionUnsure) {
  const Paragraph none;
  {
    SCOPED_TRACE("the focused paragraph's call, an older PRIMARY");
    testing::DocumentPeer peer(
        testing::writer_document({none, Paragraph{{0, 0}, SelectionCalls::Silent}, none}, 1, false));
    ASSERT_TRUE(peer.ready());
    testing::RawSelectionOwner primary("PRIMARY", testing::offering_text(testing::kFirstLine));
    ASSERT_TRUE(primary.ok());
    const SelectionRead read = read_and_replace(peer, "second", testing::kFirstLine);
    EXPECT_EQ(read.text, std::nullopt);
    EXPECT_EQ(read.sight, SelectionSight::Unsure);
  }
  {
    SCOPED_TRACE("the call of the paragraph before the focused one, which shows none");
    const Paragraph silent{{0, static_cast<int>(testing::kFirstLine.size())}, SelectionCalls::Silent};
    testing::DocumentPeer peer(testing::writer_document({silent, none, none}, 1, false));
    ASSERT_TRUE(peer.ready());
    testing::RawSelectionOwner primary("PRIMARY", testing::offering_text(testing::kFirstLine + "\n"));
    ASSERT_TRUE(primary.ok());
    const SelectionRead read = read_and_replace(peer, "second", testing::kFirstLine + "\n");
    EXPECT_EQ(read.text, std::nullopt);
    EXPECT_EQ(read.sight, SelectionSight::Unsure);
  }
  {
    SCOPED_TRACE("a rich-text editor's paragraph, PRIMARY lying in it");
    testing::DocumentPeer peer(testing::page_with_editor({{.name = "first",
                                                           .role = ATSPI_ROLE_PARAGRAPH,
                                                           .text = "Hello there, this whole paragraph.",
                                                           .editing_calls = false,
                                                           .selection_calls = SelectionCalls::Silent}}));
    ASSERT_TRUE(peer.ready());
    testing::RawSelectionOwner primary("PRIMARY", testing::offering_text("there, this"));
    ASSERT_TRUE(primary.ok());
    const SelectionRead read = read_and_replace(peer, "editor", "there, this");
    EXPECT_EQ(read.text, std::nullopt);
    EXPECT_EQ(read.sight, SelectionSight::Unsure);
  }
}

}  // namespace
}  // namespace kivo::platform
