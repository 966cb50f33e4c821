// Whether PRIMARY agrees with the part of the selection the focused text shows.
#include "x11_selection_agreement.hpp"

#include "kivo/core/text.hpp"

namespace kivo::platform {

namespace {

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR, which some toolkits put between
// paragraphs, in UTF-8.
bool ends_with_separator(std::string_view text) {
  return text.ends_with("\xE2\x80\xA8") || text.ends_with("\xE2\x80\xA9");
}
bool starts_with_separator(std::string_view text) {
  return text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9");
}

}  // namespace

bool primary_continues_part(std::string_view primary, std::string_view part, bool at_start, bool at_end) {
  if (core::trim(part).empty() || primary.size() <= part.size()) return false;
  if (at_start) {
    // The selection began in an earlier paragraph and ends inside this one.
    const std::string_view whole = core::trim_end(primary);
    const std::string_view tail = core::trim_end(part);
    if (whole.size() > tail.size() && whole.ends_with(tail)) {
      const std::string_view before = whole.substr(0, whole.size() - tail.size());
      if (is_line_break(before.back()) || ends_with_separator(before)) return true;
    }
  }
  if (at_end) {
    // The selection begins inside this paragraph and runs on into the next.
    const std::string_view whole = core::trim_start(primary);
    const std::string_view head = core::trim_start(part);
    if (whole.size() > head.size() && whole.starts_with(head)) {
      const std::string_view after = whole.substr(head.size());
      if (is_line_break(after.front()) || starts_with_separator(after)) return true;
    }
  }
  return false;
}

bool primary_holds_runs(std::string_view primary, const std::vector<std::string>& runs) {
  std::vector<std::string_view> words;
  for (const std::string& run : runs) {
    if (const std::string_view trimmed = core::trim(run); !trimmed.empty()) words.push_back(trimmed);
  }
  std::string_view rest = core::trim(primary);
  if (words.empty() || !rest.starts_with(words.front())) return false;
  rest.remove_prefix(words.front().size());
  if (words.size() == 1) return rest.empty();
  if (!rest.ends_with(words.back())) return false;
  rest.remove_suffix(words.back().size());
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    const std::size_t at = rest.find(words[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + words[i].size());
  }
  return true;
}

bool primary_lies_in(std::string_view primary, std::string_view text) {
  const std::string_view words = core::trim(primary);
  return !words.empty() && text.find(words) != std::string_view::npos;
}

}  // namespace kivo::platform
