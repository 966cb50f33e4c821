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
};

// The runs of text the selection shows from `offset` on in `part` (which the text `object` holds
// at that offset): plain text as it is, each object character replaced by the runs of the
// selection inside that object. A new run starts at every object boundary. None when an object
// cannot be told or shows no selection, the objects run out or the time is up.
bool append_runs(const ObjectRef& object, int offset, const std::string& part, int depth, RunReader& reader,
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
    if (depth >= kNestingLimit || --reader.objects_left < 0 || reader.deadline.passed()) return false;
    auto inner = embedded_object_at(object, offset, &reader.deadline);
    if (!inner) return false;
    auto range = first_selection(*inner, &reader.deadline);
    if (!range) return false;
    auto inner_part = text_between(*inner, range->first, range->second, &reader.deadline);
    if (!inner_part) return false;
    if (!current.empty()) runs.push_back(std::move(current));
    current.clear();
    if (!append_runs(*inner, range->first, *inner_part, depth + 1, reader, runs)) return false;
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return true;
}

}  // namespace

std::optional<ShownSelection> read_selection(const ObjectRef& text, bool inside_document,
                                             const SelectionFallback& primary) {
  auto range = first_selection(text);
  if (!range) return std::nullopt;
  auto part = text_between(text, range->first, range->second);
  if (!part) return std::nullopt;

  if (part->find(kObjectReplacementCharacter) != std::string::npos) {
    const Deadline deadline(kSelectionReadLimit);
    RunReader reader{deadline};
    std::vector<std::string> runs;
    if (!append_runs(text, range->first, *part, 0, reader, runs)) return std::nullopt;
    std::optional<std::string> whole = primary ? primary() : std::nullopt;
    if (whole && primary_holds_runs(*whole, runs)) return ShownSelection{std::move(*whole)};
    // Inside one object the run is the selection exactly; across several, the breaks between them
    // are not shown.
    if (runs.size() == 1) return ShownSelection{std::move(runs.front())};
    return std::nullopt;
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
