#pragma once
// The user's selection as the focused text on the accessibility bus shows it now.

#include <optional>
#include <string>
#include <utility>

#include "x11_atspi.hpp"
#include "x11_atspi_bus.hpp"

namespace kivo::platform::atspi {

struct ShownSelection {
  std::string text;
  // Where the focused text holds the whole selection, in its own positions: only there can it be
  // edited in that text. None when the selection reaches beyond it (into other paragraphs) or runs
  // through objects inside it.
  std::optional<std::pair<int, int>> range{};
};

// How many objects inside a rich-text editor one read looks into, and how long it may take in all.
inline constexpr int kEmbeddedObjectLimit = 200;
inline constexpr std::chrono::milliseconds kSelectionReadLimit{1500};

// The selection the text `text` shows, or none when it shows none: whatever PRIMARY holds then,
// the user has no selection there now. PRIMARY (`primary`, the focused application's) stands in
// only where the text shows the selection in part and the two agree: for a paragraph of a larger
// document (`inside_document`: the text lies inside another focused object) whose selection runs
// up to its start or end, and for a rich-text editor whose selection runs through the objects
// inside it (paragraphs, links) that each show their own part of it. A selection through objects
// is read from those objects; when it spans more than one of them and PRIMARY does not agree, or
// an object shows no part of it, it cannot be told and the read gives none.
std::optional<ShownSelection> read_selection(const ObjectRef& text, bool inside_document,
                                             const SelectionFallback& primary);

}  // namespace kivo::platform::atspi
