// Reading a selection over a document's paragraphs from the paragraphs that show it.
#include "x11_atspi_paragraphs.hpp"

#include <algorithm>
#include <vector>

#include "x11_selection_agreement.hpp"

namespace kivo::platform::atspi {

namespace {

bool is_paragraph(AtspiRole role) { return role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_HEADING; }

bool is_document(AtspiRole role) {
  return role == ATSPI_ROLE_DOCUMENT_TEXT || role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_DOCUMENT_WEB ||
         role == ATSPI_ROLE_DOCUMENT_EMAIL || role == ATSPI_ROLE_DOCUMENT_PRESENTATION ||
         role == ATSPI_ROLE_DOCUMENT_SPREADSHEET;
}

bool is_field(AtspiRole role) { return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT; }

// What one paragraph next to the focused one shows.
struct Look {
  enum Kind {
    Unknown,  // it could not be asked
    Blank,    // it holds no text (an empty paragraph, a picture): looked past
    None,     // it shows no selection
    Part      // it shows `part` at `range` of its `count` positions
  } kind = Unknown;
  std::string part{};
  std::pair<int, int> range{};
  int count = 0;
};

Look look_at(const ObjectRef& object, const Deadline& deadline) {
  // Asked together, in one wait: the answers about its text count only once it says it is one.
  std::vector<Call> calls = selection_calls(object);
  calls.push_back(interfaces_call(object));
  calls.push_back(character_count_call(object));
  const std::vector<VariantRef> answers = call_together(calls, &deadline);
  auto interfaces = interfaces_in(answers[2]);
  if (!interfaces) return {};
  if (!has(interfaces, kTextInterface)) return {Look::Blank};
  const SelectionAnswer selection = selection_answer(answers[0], answers[1]);
  if (!selection.answered) return {};
  auto count = character_count_in(answers[3]);
  if (!count) return {};
  if (!selection.range) return {*count == 0 ? Look::Blank : Look::None};
  auto part = text_between(object, selection.range->first, selection.range->second, &deadline);
  if (!part) return {};
  return {Look::Part, std::move(*part), *selection.range, *count};
}

// One paragraph's part of the selection.
struct Part {
  std::string text;
  std::optional<std::pair<int, int>> range{};  // none for a paragraph the selection only reaches
  std::optional<ObjectRef> paragraph{};        // none for the focused one
};

// The parts the paragraphs on one side of the focused one show of a selection running on into it.
struct Side {
  bool unsure = false;        // it could not be told
  std::vector<Part> parts{};  // in the order of the walk: the nearest first
};

// Walks from the paragraph at `index` of `placement` in `step` (-1: back, 1: on) while each one
// shows a part running on to the one before it in the walk.
Side walk(const Placement& placement, int step, ReadBudget& budget) {
  Side side;
  int blanks = 0;  // blank paragraphs looked past since the last part
  for (int at = placement.index + step; at >= 0 && at < placement.count; at += step) {
    if (!budget.spend()) return {true};
    auto sibling = child_at(placement.parent, at, &budget.deadline);
    if (!sibling) return {true};
    Look look = look_at(*sibling, budget.deadline);
    switch (look.kind) {
      case Look::Unknown:
        return {true};
      case Look::Blank:
        ++blanks;
        continue;
      case Look::None:
        return side;
      case Look::Part:
        break;
    }
    // A part running towards the focused paragraph: up to its end when it lies before it, from its
    // start when after. Any other is a selection elsewhere, which the focused paragraph's is not
    // part of: what is selected cannot be told.
    const bool reaches = step < 0 ? look.range.second == look.count : look.range.first == 0;
    if (!reaches) return {true};
    side.parts.insert(side.parts.end(), static_cast<std::size_t>(blanks), Part{});
    blanks = 0;
    side.parts.push_back({std::move(look.part), look.range, std::move(*sibling)});
    // The selection begins (or ends) inside this paragraph unless it runs through the whole of it.
    const bool through = step < 0 ? look.range.first == 0 : look.range.second == look.count;
    if (!through) return side;
  }
  return side;
}

// Whether a text of the role `role` is a paragraph of a document, its parent of the role
// `parent_role`; none when it cannot be told.
std::optional<bool> in_document(const std::optional<AtspiRole>& role, const std::optional<AtspiRole>& parent_role) {
  if (!role) return std::nullopt;
  if (is_paragraph(*role)) return true;
  if (is_field(*role)) return false;
  if (!parent_role) return std::nullopt;
  return is_document(*parent_role);
}

}  // namespace

std::optional<TextSelection> read_over_paragraphs(const ObjectRef& text,
                                                  const std::optional<std::pair<int, int>>& range,
                                                  const std::string& part, const SelectionFallback& primary,
                                                  ReadBudget& budget) {
  const Deadline& deadline = budget.deadline;
  // What the text tells of itself comes in one wait (the calls made together), what its parent
  // tells in a second, once the first has named it and left the question open.
  std::vector<Call> calls{parent_call(text), index_in_parent_call(text), role_call(text)};
  if (range) calls.push_back(character_count_call(text));
  const std::vector<VariantRef> own = call_together(calls, &deadline);
  const bool to_start = !range || range->first == 0;
  bool to_end = !range;
  if (range) {
    auto count = character_count_in(own[3]);
    if (!count) return TextSelection{Seen::Unsure};
    to_end = range->second == *count;
  }
  // A selection that lies inside the paragraph is all there.
  if (!to_start && !to_end) return std::nullopt;
  const std::optional<AtspiRole> role = role_in(own[2]);
  std::optional<Placement> placement;
  std::optional<AtspiRole> parent_role;
  if (auto parent = parent_in(text, own[0])) {
    const std::vector<VariantRef> parents = call_together({child_count_call(*parent), role_call(*parent)}, &deadline);
    placement = placement_in(std::move(*parent), own[1], parents[0]);
    parent_role = role_in(parents[1]);
  }
  if (!placement) {
    // An object without a parent is no paragraph of anything; one whose parent did not answer may be.
    if (deadline.passed()) return TextSelection{Seen::Unsure};
    if (!role || is_paragraph(*role)) return TextSelection{Seen::Unsure};
    return std::nullopt;
  }
  if (placement->count < 2) return std::nullopt;
  auto document = in_document(role, parent_role);
  if (!document) return TextSelection{Seen::Unsure};
  if (!*document) return std::nullopt;

  Side before = to_start ? walk(*placement, -1, budget) : Side{};
  if (before.unsure) return TextSelection{Seen::Unsure};
  Side after = to_end ? walk(*placement, 1, budget) : Side{};
  if (after.unsure) return TextSelection{Seen::Unsure};
  if (before.parts.empty() && after.parts.empty()) return std::nullopt;

  std::vector<Part> parts(std::make_move_iterator(before.parts.rbegin()),
                          std::make_move_iterator(before.parts.rend()));
  parts.push_back({range ? part : std::string(), range});
  parts.insert(parts.end(), std::make_move_iterator(after.parts.begin()), std::make_move_iterator(after.parts.end()));
  const auto holds_text = [](const Part& p) { return !p.text.empty(); };
  if (std::count_if(parts.begin(), parts.end(), holds_text) == 1) {
    Part& only = *std::find_if(parts.begin(), parts.end(), holds_text);
    return TextSelection{Seen::Selection, {std::move(only.text), only.range, std::move(only.paragraph)}};
  }
  if (parts.front().text.empty() || parts.back().text.empty()) return TextSelection{Seen::Unsure};
  std::vector<std::string> texts;
  for (Part& p : parts) texts.push_back(std::move(p.text));
  std::optional<std::string> whole = primary ? primary() : std::nullopt;
  if (whole && primary_joins_paragraphs(*whole, texts)) return TextSelection{Seen::Selection, {std::move(*whole)}};
  return TextSelection{Seen::Unsure};
}

}  // namespace kivo::platform::atspi
