// Reading the user's selection from the focused text on the accessibility bus.
#include "x11_atspi_read.hpp"

#include <vector>

#include "kivo/platform/replace.hpp"
#include "x11_selection_agreement.hpp"

namespace kivo::platform::atspi {

namespace {

constexpr int kNestingLimit = 8;

struct RunReader {
  const Deadline& deadline;
  int objects_left = kEmbeddedObjectLimit;
  std::optional<ObjectRef> not_shown{};  // an object of the text itself that showed no part
};

// How the objects inside a text show a selection that runs through them.
enum class Runs {
  Shown,     // every object shows its part
  NotShown,  // an object the selection runs through shows no part of it
  Unknown    // an object could not be told, the objects ran out or the time is up
};

// The runs of text the selection shows from `offset` on in `part` (which the text `object` holds
// at that offset): plain text as it is, each object character replaced by the runs of the
// selection inside that object. A new run starts at every object boundary.
Runs append_runs(const ObjectRef& object, int offset, const std::string& part, int depth, RunReader& reader,
                 std::vector<std::string>& runs) {
  std::string current;
  const gchar* at = part.c_str();
  const gchar* end = at + part.size();
  for (; at < end; at = g_utf8_next_char(at), ++offset) {
    const gchar* next = g_utf8_next_char(at);
    const std::string_view character(at, static_cast<std::size_t>(next - at));
    if (character != kObjectReplacementCharacter) {
      current.append(character);
      continue;
    }
    if (depth >= kNestingLimit || --reader.objects_left < 0 || reader.deadline.passed()) return Runs::Unknown;
    auto inner = embedded_object_at(object, offset, &reader.deadline);
    if (!inner) return Runs::Unknown;
    auto range = first_selection(*inner, &reader.deadline);
    if (!range) {
      if (reader.deadline.passed()) return Runs::Unknown;
      if (depth == 0) reader.not_shown = std::move(inner);
      return Runs::NotShown;
    }
    auto inner_part = text_between(*inner, range->first, range->second, &reader.deadline);
    if (!inner_part) return Runs::Unknown;
    if (!current.empty()) runs.push_back(std::move(current));
    current.clear();
    if (Runs inside = append_runs(*inner, range->first, *inner_part, depth + 1, reader, runs); inside != Runs::Shown) {
      return inside;
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return Runs::Shown;
}

// A selection shown through objects inside the text (a rich-text editor's paragraphs and links).
std::optional<ShownSelection> read_through_objects(const ObjectRef& text, std::pair<int, int> range,
                                                   const std::string& part, const SelectionFallback& primary) {
  const Deadline deadline(kSelectionReadLimit);
  RunReader reader{deadline};
  std::vector<std::string> runs;
  const Runs shown = append_runs(text, range.first, part, 0, reader, runs);
  if (shown == Runs::Unknown) return std::nullopt;
  std::optional<std::string> whole = primary ? primary() : std::nullopt;
  if (shown == Runs::Shown) {
    if (whole && primary_holds_runs(*whole, runs)) return ShownSelection{std::move(*whole)};
    // Inside one object the run is the selection exactly; across several, the breaks between
    // them are not shown.
    if (runs.size() == 1) return ShownSelection{std::move(runs.front())};
    return std::nullopt;
  }
  // A browser may show a selection inside one paragraph on the editor alone, the paragraph
  // showing none: PRIMARY stands in when it lies inside that paragraph (the selection is that
  // paragraph's character alone).
  if (!whole || part != kObjectReplacementCharacter || !reader.not_shown) return std::nullopt;
  auto object_text = text_between(*reader.not_shown, 0, -1, &deadline);
  if (object_text && primary_lies_in(*whole, *object_text)) return ShownSelection{std::move(*whole)};
  return std::nullopt;
}

}  // namespace

std::optional<ShownSelection> read_selection(const ObjectRef& text, bool inside_document,
                                             const SelectionFallback& primary) {
  auto range = first_selection(text);
  if (!range) return std::nullopt;
  auto part = text_between(text, range->first, range->second);
  if (!part) return std::nullopt;
  if (part->find(kObjectReplacementCharacter) != std::string::npos) {
    return read_through_objects(text, *range, *part, primary);
  }
  if (inside_document && primary) {
    const bool at_start = range->first == 0;
    const bool at_end = range->second == character_count(text);
    if (at_start || at_end) {
      std::optional<std::string> whole = primary();
      if (whole && primary_continues_part(*whole, *part, at_start, at_end)) return ShownSelection{std::move(*whole)};
    }
  }
  return ShownSelection{std::move(*part), range};
}

}  // namespace kivo::platform::atspi
