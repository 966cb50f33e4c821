// Reading the user's selection from the focused text on the accessibility bus.
#include "x11_atspi_read.hpp"

#include <vector>

#include "kivo/platform/replace.hpp"
#include "x11_atspi_paragraphs.hpp"
#include "x11_selection_agreement.hpp"

namespace kivo::platform::atspi {

namespace {

// How deep objects inside objects are followed: a page nests lists in lists and spans in links
// well past a handful of levels. The objects and the time of the read's budget bound it first.
constexpr int kNestingLimit = 64;

struct RunReader {
  ReadBudget& budget;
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
// selection inside that object. A new run starts at every object boundary. An object that holds
// no text (a picture) holds none of the selection's text: it is passed over, and only ends a run.
Runs append_runs(const ObjectRef& object, int offset, const std::string& part, int depth, RunReader& reader,
                 std::vector<std::string>& runs) {
  const Deadline& deadline = reader.budget.deadline;
  std::string current;
  const auto end_run = [&] {
    if (!current.empty()) runs.push_back(std::move(current));
    current.clear();
  };
  const gchar* at = part.c_str();
  const gchar* end = at + part.size();
  for (; at < end; at = g_utf8_next_char(at), ++offset) {
    const gchar* next = g_utf8_next_char(at);
    const std::string_view character(at, static_cast<std::size_t>(next - at));
    if (character != kObjectReplacementCharacter) {
      current.append(character);
      continue;
    }
    if (depth >= kNestingLimit || !reader.budget.spend()) return Runs::Unknown;
    auto inner = embedded_object_at(object, offset, &deadline);
    if (!inner) return Runs::Unknown;
    auto interfaces = interfaces_of(*inner, &deadline);
    if (!interfaces) return Runs::Unknown;
    end_run();
    if (!has(interfaces, kTextInterface)) continue;
    // A call that did not answer says nothing of the object's part: only an answer of no
    // selection is one.
    const SelectionAnswer selection = first_selection(*inner, &deadline);
    if (!selection.answered) return Runs::Unknown;
    if (!selection.range) {
      if (depth == 0) reader.not_shown = std::move(inner);
      return Runs::NotShown;
    }
    auto inner_part = text_between(*inner, selection.range->first, selection.range->second, &deadline);
    if (!inner_part) return Runs::Unknown;
    if (Runs inside = append_runs(*inner, selection.range->first, *inner_part, depth + 1, reader, runs);
        inside != Runs::Shown) {
      return inside;
    }
  }
  end_run();
  return Runs::Shown;
}

TextSelection shown(std::string text, std::optional<std::pair<int, int>> range = std::nullopt) {
  return {Seen::Selection, {std::move(text), range}};
}

// A selection shown through objects inside the text (a rich-text editor's paragraphs and links).
TextSelection read_through_objects(const ObjectRef& text, std::pair<int, int> range, const std::string& part,
                                   const SelectionFallback& primary, ReadBudget& budget) {
  RunReader reader{budget};
  std::vector<std::string> runs;
  const Runs seen = append_runs(text, range.first, part, 0, reader, runs);
  if (seen == Runs::Unknown) return {Seen::Unsure};
  std::optional<std::string> whole = primary ? primary() : std::nullopt;
  if (seen == Runs::Shown) {
    if (whole && primary_holds_runs(*whole, runs)) return shown(std::move(*whole));
    // Inside one object the run is the selection exactly; across several, the breaks between
    // them are not shown.
    if (runs.size() == 1) return shown(std::move(runs.front()));
    return {Seen::Unsure};
  }
  // A browser may show a selection inside one paragraph on the editor alone, the paragraph
  // answering that it shows none: PRIMARY stands in when it lies inside that paragraph (the
  // selection is that paragraph's character alone).
  if (!whole || part != kObjectReplacementCharacter || !reader.not_shown) return {Seen::Unsure};
  auto object_text = text_between(*reader.not_shown, 0, -1, &budget.deadline);
  if (object_text && primary_lies_in(*whole, *object_text)) return shown(std::move(*whole));
  return {Seen::Unsure};
}

}  // namespace

TextSelection read_selection(const ObjectRef& text, const SelectionFallback& primary) {
  ReadBudget budget;
  // The text's states come in the same wait as its selection: they tell a field of one line, which
  // is no paragraph of a document, from a text whose selection may run on into the texts around.
  std::vector<Call> calls = selection_calls(text);
  calls.push_back(states_call(text));
  const std::vector<VariantRef> replies = call_together(calls, &budget.deadline);
  const SelectionAnswer selection = selection_answer(replies[0], replies[1]);
  if (!selection.answered) return {Seen::Unsure};
  std::optional<std::string> part;
  if (selection.range) {
    part = text_between(text, selection.range->first, selection.range->second, &budget.deadline);
    if (!part) return {Seen::Unsure};
    if (part->find(kObjectReplacementCharacter) != std::string::npos) {
      return read_through_objects(text, *selection.range, *part, primary, budget);
    }
  }
  const std::optional<std::vector<guint32>> states = states_in(replies[2]);
  const bool one_line = states && contains_state(*states, ATSPI_STATE_SINGLE_LINE);
  if (!one_line) {
    if (auto over = read_over_paragraphs(text, selection.range, part.value_or(""), primary, budget)) return *over;
  }
  if (!part) return {Seen::Nothing};
  return shown(std::move(*part), selection.range);
}

}  // namespace kivo::platform::atspi
