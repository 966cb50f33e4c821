// The search for the focused accessible against applications that make it expensive (one that
// answers every call slowly, one whose tree is far wider than any window) and against those that
// mark one object focused inside another (a word processor, Qt). A peer
// on the private accessibility bus of with-atspi.sh plays each application (bus_peer.hpp): it
// registers with the registry as applications do.

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus_peer.hpp"
#include "desktop_complete.hpp"
#include "document_peer.hpp"
#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "patient_desktop.hpp"
#include "peer_in_front.hpp"
#include "x11_raw_owner.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::wait_until;

// An application on the accessibility bus whose every object is showing and has `width`
// children, each call answered after `delay`. It answers as Qt's bridge does, without the
// Collection interface, so the search walks its tree. Nothing in it ever has the focus.
class TreePeer {
 public:
  TreePeer(int width, std::chrono::milliseconds delay)
      : width_(width),
        delay_(delay),
        peer_({.xml = R"xml(<node><interface name="org.a11y.atspi.Accessible">
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
</interface></node>)xml",
               .interfaces = [](const std::string&) { return std::vector<std::string>{"org.a11y.atspi.Accessible"}; },
               .answer = [this](const testing::BusPeer::Call& call) { answer(call); }},
              {}) {}

  bool ready() const { return peer_.ready(); }
  int calls() const { return children_calls_ + state_calls_; }
  int children_calls() const { return children_calls_; }
  int state_calls() const { return state_calls_; }

 private:
  void answer(const testing::BusPeer::Call& call) {
    std::this_thread::sleep_for(delay_);
    if (call.method == "GetChildren") {
      ++children_calls_;
      GVariantBuilder children;
      g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
      const std::string name = peer_.unique_name();
      for (int i = 0; i < width_; ++i) {
        const std::string child = call.path + "_" + std::to_string(i);
        g_variant_builder_add(&children, "(so)", name.c_str(), child.c_str());
      }
      g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(a(so))", &children));
    } else if (call.method == "GetState") {
      ++state_calls_;
      const guint32 showing = (1U << ATSPI_STATE_SHOWING) | (1U << ATSPI_STATE_VISIBLE);
      GVariantBuilder words;
      g_variant_builder_init(&words, G_VARIANT_TYPE("au"));
      g_variant_builder_add(&words, "u", showing);
      g_variant_builder_add(&words, "u", 0U);
      g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(au)", &words));
    } else if (call.method == "GetInterfaces") {
      const gchar* names[] = {"org.a11y.atspi.Accessible", nullptr};
      g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(^as)", const_cast<gchar**>(names)));
    } else {
      g_dbus_method_invocation_return_value(call.invocation,
                                            g_variant_new("(u)", static_cast<guint32>(ATSPI_ROLE_PANEL)));
    }
  }

  int width_;
  std::chrono::milliseconds delay_;
  std::atomic<int> children_calls_{0};
  std::atomic<int> state_calls_{0};
  testing::BusPeer peer_;  // last: its thread ends before the rest goes
};

using FocusSearchTest = testing::PeerInFront;

TEST_F(FocusSearchTest, ASlowApplicationGetsOneLimitForTheWholeSearch) {
  // Every call answered after 20 ms: the walk alone would take 600 objects x 2 calls x 20 ms.
  TreePeer peer(3, 20ms);
  ASSERT_TRUE(peer.ready());
  X11AccessibilityOptions options = testing::patient_accessibility();
  options.atspi_search_limit = 500ms;
  X11Accessibility ax(nullptr, options);
  // Before the peer is asked anything, the search finds it among the desktop's applications; a
  // loaded machine may spend the whole limit there, and such a search says nothing about the
  // peer's calls: it is made again.
  int calls = 0;
  for (int attempt = 0; attempt < 10 && calls == 0; ++attempt) {
    const int before = peer.calls();
    EXPECT_EQ(read_selection(ax.focused_element().get()).sight, SelectionSight::Unsure);
    calls = peer.calls() - before;
  }
  ASSERT_GT(calls, 0) << "no search reached the application within its limit";
  // A look searches twice when the first search runs out of time. 500 ms hold at most 25
  // answers of 20 ms; later calls are not even sent (the bound leaves room for answers on their
  // way as a limit passed).
  EXPECT_LE(calls, 2 * 30);
}

// PRIMARY stands in for the selection of an application that shows no accessible text where its
// focus is, never for one that did not answer the search in time: a browser builds what it shows
// on the first question, and meanwhile its PRIMARY may be an older selection.
TEST_F(FocusSearchTest, AnApplicationThatDoesNotAnswerInTimeIsNotTakenToShowNoText) {
  testing::RawSelectionOwner primary("PRIMARY", testing::offering_text("an older selection"));
  ASSERT_TRUE(primary.ok());
  {
    SCOPED_TRACE("nothing focused in the application");
    testing::DocumentPeer peer({{.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
                                {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"text"}},
                                {.name = "text", .role = ATSPI_ROLE_TEXT, .text = "some text"}},
                               true);
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(read_selected_text(probe_), "an older selection");
  }
  {
    SCOPED_TRACE("an application too slow for the search");
    TreePeer peer(3, 20ms);
    ASSERT_TRUE(peer.ready());
    X11AccessibilityOptions options = testing::patient_accessibility();
    options.atspi_search_limit = 100ms;
    X11Accessibility ax(nullptr, options);
    EXPECT_EQ(read_selection(ax.focused_element().get()).sight, SelectionSight::Unsure);
    EXPECT_EQ(read_selected_text(ax), std::nullopt);
  }
}

// The walk's bound, as x11_accessibility.hpp gives it: the objects it looks at, however wide
// the tree.
constexpr int kWalkBound = 600;

TEST_F(FocusSearchTest, AWideTreeIsNotAskedForMoreThanTheWalkCanLookAt) {
  // The first level alone holds more objects than the walk looks at: it is asked for its
  // children once, and none of them is.
  TreePeer peer(1000, 0ms);
  ASSERT_TRUE(peer.ready());
  X11Accessibility ax(nullptr, testing::patient_accessibility());
  EXPECT_EQ(ax.focused_element(), nullptr);
  EXPECT_EQ(peer.children_calls(), 1);
  EXPECT_GT(peer.state_calls(), 0);
  EXPECT_LE(peer.state_calls(), kWalkBound);
}

// A word processor's window as its bridge shows it: the pane around the document holds the
// focus, and (when `paragraph_focused`) so does the paragraph being edited inside it, its first
// line selected. Only the paragraphs are texts.
std::vector<testing::PeerObject> word_processor(bool paragraph_focused) {
  return {
      {.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
      {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"pane"}},
      {.name = "pane", .role = ATSPI_ROLE_PANEL, .focused = true, .children = {"document"}},
      {.name = "document", .role = ATSPI_ROLE_DOCUMENT_TEXT, .children = {"first", "second"}},
      {.name = "first",
       .role = ATSPI_ROLE_PARAGRAPH,
       .focused = paragraph_focused,
       .text = "The first line.",
       .selection_start = 0,
       .selection_end = 15},
      {.name = "second", .role = ATSPI_ROLE_PARAGRAPH, .text = "The second line."},
  };
}

// A Qt window as its bridge shows it: the text field holds the focus, and so does the field's
// viewport inside it, which is no text; another field beside it.
std::vector<testing::PeerObject> qt_fields() {
  return {
      {.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"window"}},
      {.name = "window", .role = ATSPI_ROLE_FRAME, .children = {"first", "second"}},
      {.name = "first",
       .role = ATSPI_ROLE_TEXT,
       .focused = true,
       .children = {"viewport"},
       .text = "The first line.",
       .selection_start = 0,
       .selection_end = 15},
      {.name = "viewport", .role = ATSPI_ROLE_FILLER, .focused = true},
      {.name = "second", .role = ATSPI_ROLE_TEXT, .text = "The second line."},
  };
}

// Where an application marks one object focused inside another, the element is the innermost one
// that is a text, whether the application answers a match rule or has to be walked: its
// selection is read and replaced there, and the text beside it is kept.
TEST_F(FocusSearchTest, TheElementIsTheInnermostFocusedText) {
  X11Pasteboard board(nullptr, testing::patient_pasteboard());
  X11KeyEvents keys;
  testing::StretchedClock clock(5);
  const Desktop desktop{probe_, board, keys, clock};
  struct Shape {
    const char* name;
    std::vector<testing::PeerObject> objects;
  };
  const Shape shapes[] = {{"a paragraph inside a focused pane", word_processor(true)},
                          {"a field around its focused viewport", qt_fields()}};
  for (const Shape& shape : shapes) {
    for (const bool collection : {true, false}) {
      SCOPED_TRACE(std::string(shape.name) + (collection ? ", found by a match rule" : ", found by the walk"));
      testing::DocumentPeer peer(shape.objects, collection);
      ASSERT_TRUE(peer.ready());
      EXPECT_EQ(read_selected_text(probe_), "The first line.");
      EXPECT_EQ(is_attribute_settable(probe_, kSelectedTextAttribute), Settability::Settable);
      auto replaced = replace_selection(desktop, std::to_string(getpid()), TextOrigin::SelectedText,
                                        "The first line.", "第一行。");
      EXPECT_TRUE(replaced.ok()) << core::core_error_display(replaced.error());
      EXPECT_EQ(peer.text("first"), "第一行。");
      EXPECT_EQ(peer.text("second"), "The second line.");
    }
  }
}

// A focused object that is no text (the pane, while no paragraph inside it has the focus) says
// nothing about a selection: whether it can be written is unknown, not "read-only".
TEST_F(FocusSearchTest, AFocusedObjectWithoutTextIsNotReadOnly) {
  testing::DocumentPeer peer(word_processor(false), true);
  ASSERT_TRUE(peer.ready());
  auto element = probe_.focused_element();
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->is_settable(kSelectedTextAttribute), std::nullopt);
  EXPECT_EQ(element->is_settable(kValueAttribute), std::nullopt);
  EXPECT_EQ(element->set_attribute(kSelectedTextAttribute, "written"), WriteOutcome::Refused);
  EXPECT_EQ(peer.text("first"), "The first line.");
}

// A KDE editor's window as Qt's bridge shows it: one text of two lines, [start, end) selected,
// deep inside the view area. Qt marks focused every widget that hands its focus on to the text:
// the frame around it, and the status bar with its buttons, which lies nearer the window and is
// met first breadth first.
std::vector<testing::PeerObject> kde_editor(int start, int end) {
  return {
      {.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"window"}},
      {.name = "window", .role = ATSPI_ROLE_FRAME, .children = {"area", "status"}},
      {.name = "area", .role = ATSPI_ROLE_SPLIT_PANE, .children = {"tabs", "split"}},
      {.name = "status", .role = ATSPI_ROLE_FILLER, .focused = true, .children = {"buttons"}},
      {.name = "tabs", .role = ATSPI_ROLE_PAGE_TAB_LIST},
      {.name = "split", .role = ATSPI_ROLE_SPLIT_PANE, .children = {"view"}},
      {.name = "buttons", .role = ATSPI_ROLE_FILLER, .children = {"position", "mode"}},
      {.name = "view", .role = ATSPI_ROLE_FILLER, .focused = true, .children = {"document", "scroll"}},
      {.name = "position", .role = ATSPI_ROLE_PUSH_BUTTON, .focused = true},
      {.name = "mode", .role = ATSPI_ROLE_PUSH_BUTTON, .focused = true},
      {.name = "document",
       .role = ATSPI_ROLE_TEXT,
       .focused = true,
       .text = "The first line.\nThe second line.",
       .selection_start = start,
       .selection_end = end},
      {.name = "scroll", .role = ATSPI_ROLE_SCROLL_BAR},
  };
}

// Whatever else the application marks focused, the element is the focused text the user types
// in: its selection now is read and replaced there, never PRIMARY's older one, which the user
// selected before the selection went (End). With nothing selected, the field is there to be
// rewritten whole.
TEST_F(FocusSearchTest, TheFocusedTextIsFoundWhateverElseIsMarkedFocused) {
  testing::RawSelectionOwner primary("PRIMARY", testing::offering_text("The first line."));
  ASSERT_TRUE(primary.ok());
  X11Pasteboard board(nullptr, testing::patient_pasteboard());
  X11KeyEvents keys;
  testing::StretchedClock clock(5);
  const Desktop desktop{probe_, board, keys, clock};
  struct Case {
    const char* name;
    int start, end;
    std::optional<std::string> read;
    std::string after;  // the text once the first line's translation was asked to replace the selection
  };
  const Case cases[] = {
      {"the first line selected", 0, 15, "The first line.", "第一行。\nThe second line."},
      {"nothing selected, the first line in PRIMARY", 15, 15, std::nullopt, "The first line.\nThe second line."},
  };
  for (const Case& c : cases) {
    for (const bool collection : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (collection ? ", found by a match rule" : ", found by the walk"));
      testing::DocumentPeer peer(kde_editor(c.start, c.end), collection);
      ASSERT_TRUE(peer.ready());
      EXPECT_EQ(read_selected_text(probe_), c.read);
      EXPECT_EQ(read_focused_value(probe_), "The first line.\nThe second line.");
      EXPECT_EQ(is_attribute_settable(probe_, kValueAttribute), Settability::Settable);
      const auto count = board.change_count();
      auto replaced = replace_selection(desktop, std::to_string(getpid()), TextOrigin::SelectedText,
                                        "The first line.", "第一行。");
      EXPECT_EQ(replaced.ok(), c.read.has_value());
      EXPECT_EQ(peer.text("document"), c.after);
      EXPECT_EQ(board.change_count(), count) << "pasted";
    }
  }
}

// A walk that runs out of time after the focused objects around the text, before the text, has
// not found what the application shows: PRIMARY, an older selection, does not stand in for it.
TEST_F(FocusSearchTest, AWalkOutOfTimeBeforeTheFocusedTextLeavesTheSelectionUnknown) {
  testing::RawSelectionOwner primary("PRIMARY", testing::offering_text("The first line."));
  ASSERT_TRUE(primary.ok());
  testing::DocumentPeer peer(kde_editor(15, 15), false);
  ASSERT_TRUE(peer.ready());
  // The text is twenty calls or more into the walk; the status bar, six.
  peer.answer_after(10ms);
  X11AccessibilityOptions options = testing::patient_accessibility();
  options.atspi_search_limit = 100ms;
  X11Accessibility ax(nullptr, options);
  // Neither PRIMARY nor "nothing selected": a replacement would take the latter for a field to
  // rewrite whole.
  std::unique_ptr<AccessibleElement> element = ax.focused_element();
  ASSERT_NE(element, nullptr);
  const SelectionRead read = element->read_selection();
  EXPECT_EQ(read.sight, SelectionSight::Unsure);
  EXPECT_EQ(read.text, std::nullopt);
  EXPECT_EQ(is_attribute_settable(element.get(), kValueAttribute), Settability::Undetermined);
  EXPECT_EQ(read_selected_text(ax), std::nullopt);
}

}  // namespace
}  // namespace kivo::platform
