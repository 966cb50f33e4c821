#pragma once
// A selection over the paragraphs of a document whose paragraphs are texts of their own, as a word
// processor shows its document: each paragraph shows only its own part of the selection, and the
// paragraph holding the caret may show none at all (the selection ends at its start). Which
// objects are marked focused says nothing here: a word processor may mark the pane around the
// document focused, or only the paragraph.

#include <optional>
#include <string>
#include <utility>

#include "x11_atspi_read.hpp"

namespace kivo::platform::atspi {

// The selection as the paragraphs around `text` show it, where `text` is a paragraph of a document
// and shows the selection (`range`, its part `part`) only up to its start or end, or shows none
// (`range` none). The paragraphs next to it are asked, one after the other, while each shows a part
// running on towards it. Where one paragraph's part is all the text the selection holds (the caret
// stands at the start of the next paragraph, the line break between them selected), that part is
// the selection, in that paragraph's positions: the breaks stay as they are when it is written.
// Where the parts of several paragraphs hold text, the selection is those parts joined by the line
// breaks between them, which only PRIMARY shows: PRIMARY has to be exactly that, and the whole
// read has no single range. Unsure when a paragraph could not be asked, the budget ran out on the
// way, a neighbour shows a selection that does not reach `text`, PRIMARY does not agree, or such a
// selection begins or ends with a line break (a paste over it would not put the break back: a word
// processor drops the last line break of a text pasted). None when the paragraphs around add
// nothing to what `text` shows itself: it is no paragraph of a document, its selection lies inside
// it, or its neighbours show none reaching it.
std::optional<TextSelection> read_over_paragraphs(const ObjectRef& text,
                                                  const std::optional<std::pair<int, int>>& range,
                                                  const std::string& part, const SelectionFallback& primary,
                                                  ReadBudget& budget);

}  // namespace kivo::platform::atspi
