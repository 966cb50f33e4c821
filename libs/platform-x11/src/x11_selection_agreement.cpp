// Whether PRIMARY agrees with the part of the selection the focused text shows.
#include "x11_selection_agreement.hpp"

#include "kivo/core/text.hpp"

namespace kivo::platform {


bool primary_joins_paragraphs(std::string_view primary, const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // An empty part still adds its break: "a", "", "b" join to "a\n\nb".
    if (i > 0) joined.push_back('\n');
    joined += core::plain_line_breaks(parts[i]);
  }
  // Parts that are all blank agree with nothing, even a PRIMARY of the same breaks.
  return !core::trim(joined).empty() && core::plain_line_breaks(primary) == joined;
}

bool primary_holds_runs(std::string_view primary, const std::vector<std::string>& runs) {
  std::vector<std::string_view> words;
  for (const std::string& run : runs) {
    if (const std::string_view trimmed = core::trim(run); !trimmed.empty()) words.push_back(trimmed);
  }
  std::string_view rest = core::trim(primary);
  if (words.empty() || !rest.starts_with(words.front())) return false;
  // Matched text is cut off before the next check, so runs cannot share characters: "ab" and "ba"
  // do not match "aba", where only "a" is left.
  rest.remove_prefix(words.front().size());
  if (words.size() == 1) return rest.empty();
  if (!rest.ends_with(words.back())) return false;
  rest.remove_suffix(words.back().size());
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    // Taking the earliest match leaves the most text for the runs after it, so no backtracking is
    // needed.
    const std::size_t at = rest.find(words[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + words[i].size());
  }
  return true;
}

bool primary_lies_in(std::string_view primary, std::string_view text) {
  const std::string_view words = core::trim(primary);
  // An empty view would be found in any text, so a blank PRIMARY is refused first.
  return !words.empty() && text.find(words) != std::string_view::npos;
}

}  // namespace kivo::platform
