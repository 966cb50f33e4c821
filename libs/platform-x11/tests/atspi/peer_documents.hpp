#pragma once
// The documents the peer (document_peer.hpp) plays in the tests of the selection's read: a word
// processor's paragraphs, and a page's rich-text editor.

#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "document_peer.hpp"
#include "kivo/platform/replace.hpp"

namespace kivo::platform::testing {

inline const std::string kFirstLine = "Rust and C++ both compile ahead of time to native code.";
inline const std::string kSecondLine = "Both produce fast programs without a virtual machine.";
inline const std::string kThirdLine = "KEEP-THIS-LINE";

// One of a word processor's paragraphs: its own part of the selection, how it answers for it, and
// whether it takes edits.
struct Paragraph {
  std::pair<int, int> selected{};
  SelectionCalls calls = SelectionCalls::Answered;
  bool editing_calls = true;
};

// The lines kFirstLine, kSecondLine, kThirdLine as a word processor's paragraphs ("first",
// "second", "third") inside its document; the paragraph at `caret` is focused, and the pane around
// the document too when `pane_focused`.
inline std::vector<PeerObject> writer_document(const std::array<Paragraph, 3>& paragraphs, int caret,
                                               bool pane_focused) {
  const std::array<std::string, 3> names{"first", "second", "third"};
  const std::array<std::string, 3> texts{kFirstLine, kSecondLine, kThirdLine};
  std::vector<PeerObject> objects{
      {.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
      {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"pane"}},
      {.name = "pane", .role = ATSPI_ROLE_PANEL, .focused = pane_focused, .children = {"document"}},
      {.name = "document", .role = ATSPI_ROLE_DOCUMENT_TEXT, .children = {names.begin(), names.end()}},
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    objects.push_back({.name = names[i],
                       .role = ATSPI_ROLE_PARAGRAPH,
                       .focused = static_cast<int>(i) == caret,
                       .text = texts[i],
                       .selection_start = paragraphs[i].selected.first,
                       .selection_end = paragraphs[i].selected.second,
                       .editing_calls = paragraphs[i].editing_calls,
                       .selection_calls = paragraphs[i].calls});
  }
  return objects;
}

// A page whose focused rich-text editor ("editor") holds the objects `inside` it; the editor's text
// is one object character standing for the first of them, and selected whole.
inline std::vector<PeerObject> page_with_editor(std::vector<PeerObject> inside) {
  std::vector<PeerObject> objects{
      {.name = "root", .role = ATSPI_ROLE_APPLICATION, .children = {"frame"}},
      {.name = "frame", .role = ATSPI_ROLE_FRAME, .children = {"page"}},
      {.name = "page", .role = ATSPI_ROLE_DOCUMENT_WEB, .focused = true, .children = {"editor"}},
      {.name = "editor",
       .role = ATSPI_ROLE_SECTION,
       .focused = true,
       .children = {inside.front().name},
       .text = std::string(kObjectReplacementCharacter),
       .selection_start = 0,
       .selection_end = 1,
       .editing_calls = false,
       .embedded = {inside.front().name}},
  };
  objects.insert(objects.end(), std::make_move_iterator(inside.begin()), std::make_move_iterator(inside.end()));
  return objects;
}

}  // namespace kivo::platform::testing
