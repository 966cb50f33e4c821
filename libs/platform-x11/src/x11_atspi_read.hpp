#pragma once
// The user's selection as the focused text on the accessibility bus shows it now.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "x11_atspi.hpp"
#include "x11_atspi_bus.hpp"

namespace kivo::platform::atspi {

struct ShownSelection {
  std::string text;
  // Where one text holds the whole of the selection's text, in its own positions: only there can it
  // be edited in that text. None when the selection's text reaches over several texts (paragraphs)
  // or runs through objects inside one.
  std::optional<std::pair<int, int>> range{};
  // The text that holds `range`, where it is not the focused one: a paragraph whose text is all the
  // selection holds besides the line breaks up to the paragraph holding the caret. Those breaks are
  // the selection's too, and stay where they are.
  std::optional<ObjectRef> holder{};
};

// What the focused text shows of the selection.
enum class Seen {
  Selection,  // the selection, read whole
  Nothing,    // no selection: the text and the texts around it answered that they show none
  Unsure      // a call did not answer, or the selection runs through what cannot be read whole
};

struct TextSelection {
  Seen seen = Seen::Unsure;
  ShownSelection selection{};  // for Seen::Selection
};

// How many objects one read looks into (objects inside a rich-text editor, paragraphs around the
// focused one), and how long it may take in all.
inline constexpr int kSelectionObjectLimit = 200;
inline constexpr std::chrono::milliseconds kSelectionReadLimit{1500};

// The objects and the time one read may still spend.
struct ReadBudget {
  Deadline deadline{kSelectionReadLimit};
  int objects_left = kSelectionObjectLimit;
  // Takes one object from the budget; false when none is left or the time is up.
  bool spend() { return --objects_left >= 0 && !deadline.passed(); }
};

// The selection the text `text` shows now. PRIMARY (`primary`, the focused application's) stands
// in only where the text shows the selection in parts and the two agree. A rich-text editor shows
// its selection through the objects inside it (paragraphs, links), each showing its own part; a
// document whose paragraphs are texts of their own (a word processor's) shows a selection over
// paragraphs as each paragraph's part (x11_atspi_paragraphs.hpp); a field of one line is no such
// paragraph, and its selection is all there. Whatever is marked focused, the selection is read
// from the texts that show it; where those parts cannot be read, or PRIMARY does not agree with
// them, the read is unsure, never "nothing selected".
TextSelection read_selection(const ObjectRef& text, const SelectionFallback& primary);

}  // namespace kivo::platform::atspi
