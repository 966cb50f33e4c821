// A word processor's selection over paragraphs, each paragraph a text of its own that shows only its
// own part of the selection. The paragraph holding the caret is marked focused, the pane around the
// document as well or not (Writer marks only the paragraph where the desktop's accessibility switch
// is off). A peer on the private accessibility bus of with-atspi.sh plays the word processor
// (document_peer.hpp); it lives in the test process, whose window is in front.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "document_peer.hpp"
#include "kivo/platform/accessibility.hpp"
#include "peer_documents.hpp"
#include "peer_in_front.hpp"
#include "x11_raw_owner.hpp"

namespace kivo::platform {
namespace {

using testing::kFirstLine;
using testing::kSecondLine;
using testing::kThirdLine;
using testing::Paragraph;
using testing::SelectionCalls;
using testing::writer_document;

const int kFirstEnd = static_cast<int>(kFirstLine.size());
const int kSecondEnd = static_cast<int>(kSecondLine.size());

using ParagraphSelectionTest = testing::PeerInFront;

// A selection over paragraphs is read from the paragraphs that show it, whatever is marked
// focused: each paragraph's part in order, and PRIMARY, owned by the application, exactly those
// parts joined by line breaks (which only PRIMARY shows). Read so it has no single range: it is
// never written into one paragraph, and goes by the paste over the selection. Where the parts
// cannot be read or PRIMARY does not agree, or the selection over several paragraphs' text ends
// with a line break (which a paste would drop), the read is unsure: never "nothing selected"
// (which would have the focused paragraph rewritten whole), never the focused paragraph's part
// alone.
TEST_F(ParagraphSelectionTest, ASelectionOverParagraphsIsReadFromTheParagraphsThatShowIt) {
  struct Case {
    const char* name;
    std::array<Paragraph, 3> paragraphs;
    int caret;
    std::optional<std::string> primary;
    std::optional<std::string> read;
    SelectionSight sight;
    bool by_paste;  // read over paragraphs: no edit goes out, the paste takes its place
  };
  const Paragraph none;
  const Case cases[] = {
      {"lines one and two (Ctrl+Home Shift+Down Shift+End)",
       {Paragraph{{0, kFirstEnd}}, Paragraph{{0, kSecondEnd}}, none}, 1, kFirstLine + "\n" + kSecondLine,
       kFirstLine + "\n" + kSecondLine, SelectionSight::Shown, true},
      {"lines one and two, PRIMARY with the break a word processor may write",
       {Paragraph{{0, kFirstEnd}}, Paragraph{{0, kSecondEnd}}, none}, 1, kFirstLine + "\xE2\x80\xA9" + kSecondLine,
       kFirstLine + "\xE2\x80\xA9" + kSecondLine, SelectionSight::Shown, true},
      {"lines one and two, PRIMARY an older selection", {Paragraph{{0, kFirstEnd}}, Paragraph{{0, kSecondEnd}}, none},
       1, kFirstLine, std::nullopt, SelectionSight::Unsure, false},
      {"lines one and two, PRIMARY not the application's",
       {Paragraph{{0, kFirstEnd}}, Paragraph{{0, kSecondEnd}}, none}, 1, std::nullopt, std::nullopt,
       SelectionSight::Unsure, false},
      {"from inside line one to line two's first word", {Paragraph{{20, kFirstEnd}}, Paragraph{{0, 4}}, none}, 1,
       kFirstLine.substr(20) + "\nBoth", kFirstLine.substr(20) + "\nBoth", SelectionSight::Shown, true},
      {"from inside line one over line two into line three, the caret in line three",
       {Paragraph{{44, kFirstEnd}}, Paragraph{{0, kSecondEnd}}, Paragraph{{0, 4}}}, 2,
       kFirstLine.substr(44) + "\n" + kSecondLine + "\nKEEP", kFirstLine.substr(44) + "\n" + kSecondLine + "\nKEEP",
       SelectionSight::Shown, true},
      {"lines one and two and the break after them (Shift+Down twice), the caret at line three's start",
       {Paragraph{{0, kFirstEnd}}, Paragraph{{0, kSecondEnd}}, none}, 2, kFirstLine + "\n" + kSecondLine + "\n",
       std::nullopt, SelectionSight::Unsure, false},
      {"the caret at line two's start, nothing selected, an older PRIMARY", {none, none, none}, 1, kFirstLine,
       std::nullopt, SelectionSight::Shown, false},
      {"line one showing a selection that does not reach line two, which shows none",
       {Paragraph{{3, 10}}, none, none}, 1, kFirstLine.substr(3, 7), std::nullopt, SelectionSight::Unsure, false},
      {"line one's selection call failing, line two showing none",
       {Paragraph{{0, kFirstEnd}, SelectionCalls::Failing}, none, none}, 1, kFirstLine + "\n", std::nullopt,
       SelectionSight::Unsure, false},
      {"the focused paragraph's selection call failing",
       {none, Paragraph{{0, 0}, SelectionCalls::Failing}, none}, 1, kFirstLine, std::nullopt,
       SelectionSight::Unsure, false},
  };
  for (const Case& c : cases) {
    for (const bool pane_focused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pane_focused ? ", the pane focused too" : ", only the paragraph focused"));
      testing::DocumentPeer peer(writer_document(c.paragraphs, c.caret, pane_focused));
      ASSERT_TRUE(peer.ready());
      std::optional<testing::RawSelectionOwner> primary;
      if (c.primary) {
        primary.emplace("PRIMARY", testing::offering_text(*c.primary));
        ASSERT_TRUE(primary->ok());
      }
      auto element = probe_.focused_element();
      ASSERT_NE(element, nullptr);

      const SelectionRead read = element->read_selection();

      EXPECT_EQ(read.text, c.read);
      EXPECT_EQ(read.sight, c.sight);
      if (!c.by_paste) continue;
      EXPECT_EQ(element->set_attribute(kSelectedTextAttribute, "两段的译文。"), WriteOutcome::Refused);
      EXPECT_EQ(peer.text("first"), kFirstLine);
      EXPECT_EQ(peer.text("second"), kSecondLine);
      EXPECT_EQ(peer.text("third"), kThirdLine);
    }
  }
}

// Where one paragraph's text is all the selection holds, it is written there in place, whatever
// PRIMARY holds, and the line breaks around it stay: a paragraph's selection no neighbour continues
// (the break after it selected too, or not), and a paragraph's text selected with the break after
// it (Ctrl+Home Shift+Down), the caret at the start of the next paragraph, which shows no part of
// it. The paragraph holding the caret is never written. Where that paragraph takes no edit, the
// write is refused with the document as it was, and is not followed by a paste (which would take
// the break with it).
TEST_F(ParagraphSelectionTest, OneParagraphsTextIsWrittenInPlaceTheBreaksKept) {
  struct Case {
    const char* name;
    std::array<Paragraph, 3> paragraphs;
    int caret;
    std::optional<std::string> primary;
    std::string read;
    WriteOutcome written;
    std::array<std::string, 3> after;
  };
  const Paragraph none;
  const std::string translation = "译文。";
  const Case cases[] = {
      {"line two and its break selected upward, the caret at line two's start",
       {none, Paragraph{{0, kSecondEnd}}, none}, 1, kSecondLine + "\n", kSecondLine, WriteOutcome::Written,
       {kFirstLine, translation, kThirdLine}},
      {"line two selected (Home Shift+End), an older PRIMARY running on into line three",
       {none, Paragraph{{0, kSecondEnd}}, none}, 1, kSecondLine + "\n" + kThirdLine, kSecondLine,
       WriteOutcome::Written, {kFirstLine, translation, kThirdLine}},
      {"line two's first word, line one showing none", {none, Paragraph{{0, 4}}, none}, 1, "Both", "Both",
       WriteOutcome::Written, {kFirstLine, translation + kSecondLine.substr(4), kThirdLine}},
      {"line one and its break (Ctrl+Home Shift+Down), the caret at line two's start",
       {Paragraph{{0, kFirstEnd}}, none, none}, 1, kFirstLine + "\n", kFirstLine, WriteOutcome::Written,
       {translation, kSecondLine, kThirdLine}},
      {"line one and its break, PRIMARY not the application's", {Paragraph{{0, kFirstEnd}}, none, none}, 1,
       std::nullopt, kFirstLine, WriteOutcome::Written, {translation, kSecondLine, kThirdLine}},
      {"line one and its break, line one taking no edit",
       {Paragraph{{0, kFirstEnd}, SelectionCalls::Answered, false}, none, none}, 1, kFirstLine + "\n", kFirstLine,
       WriteOutcome::RefusedAsItWas, {kFirstLine, kSecondLine, kThirdLine}},
  };
  for (const Case& c : cases) {
    for (const bool pane_focused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pane_focused ? ", the pane focused too" : ", only the paragraph focused"));
      testing::DocumentPeer peer(writer_document(c.paragraphs, c.caret, pane_focused));
      ASSERT_TRUE(peer.ready());
      std::optional<testing::RawSelectionOwner> primary;
      if (c.primary) {
        primary.emplace("PRIMARY", testing::offering_text(*c.primary));
        ASSERT_TRUE(primary->ok());
      }
      auto element = probe_.focused_element();
      ASSERT_NE(element, nullptr);

      const SelectionRead read = element->read_selection();

      EXPECT_EQ(read.text, c.read);
      EXPECT_EQ(read.sight, SelectionSight::Shown);
      EXPECT_EQ(element->set_attribute(kSelectedTextAttribute, translation), c.written);
      EXPECT_EQ(peer.text("first"), c.after[0]);
      EXPECT_EQ(peer.text("second"), c.after[1]);
      EXPECT_EQ(peer.text("third"), c.after[2]);
    }
  }
}

// A text of one line is a field, not a paragraph: its selection is all it shows, even inside a
// document whose paragraph before it shows a selection running up to it. A text of several lines
// there, which may be a paragraph, is read over the paragraphs as above.
TEST_F(ParagraphSelectionTest, AFieldOfOneLineIsReadByItself) {
  struct Case {
    const char* name;
    bool one_line;
    std::optional<std::string> read;
    SelectionSight sight;
  };
  const Case cases[] = {
      {"a field of one line", true, "Both", SelectionSight::Shown},
      {"a text of several lines, PRIMARY an older selection", false, std::nullopt, SelectionSight::Unsure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<testing::PeerObject> objects =
        writer_document({Paragraph{{0, kFirstEnd}}, Paragraph{{0, 4}}, Paragraph{}}, 1, false);
    for (testing::PeerObject& object : objects) {
      if (object.name != "second") continue;
      object.role = ATSPI_ROLE_TEXT;
      object.one_line = c.one_line;
    }
    testing::DocumentPeer peer(objects);
    ASSERT_TRUE(peer.ready());
    testing::RawSelectionOwner primary("PRIMARY", testing::offering_text(kFirstLine));
    ASSERT_TRUE(primary.ok());
    auto element = probe_.focused_element();
    ASSERT_NE(element, nullptr);

    const SelectionRead read = element->read_selection();

    EXPECT_EQ(read.text, c.read);
    EXPECT_EQ(read.sight, c.sight);
  }
}

}  // namespace
}  // namespace kivo::platform
