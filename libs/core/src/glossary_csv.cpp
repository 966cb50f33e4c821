// Row reading for term-file import and field escaping for export.

#include <array>
#include <utility>

#include "kivo/core/glossary.hpp"
#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

// Entries are compared with the output of header_word, so ASCII letters here must be lower case.
// Both columns must match in this order; "target,source" is not a header.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kHeaderPairs{{
    {"source", "target"},
    {"原文", "译文"},
    {"术语", "译法"},
    {"原词", "译词"},
    {"term", "translation"},
    {"from", "to"},
}};

// Removes outer quotes the field may still carry, so "\"Source\"" becomes "source".
std::string header_word(std::string_view field) {
  std::string_view s = trim(field);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return ascii_lower(s);
}

bool is_header(std::string_view first, std::string_view second) {
  const std::string a = header_word(first);
  const std::string b = header_word(second);
  for (const auto& [x, y] : kHeaderPairs) {
    if (a == x && b == y) return true;
  }
  return false;
}

}  // namespace

void parse_glossary_row(std::vector<GlossaryEntry>& entries, std::vector<std::string>& row,
                        bool& first_row) {
  std::vector<std::string> fields = std::move(row);
  // A moved-from vector has unspecified contents; clearing it hands the caller an empty row to
  // fill again.
  row.clear();

  bool blank = true;
  for (const std::string& f : fields) {
    if (!trim(f).empty()) {
      blank = false;
      break;
    }
  }
  if (blank) return;
  // Only a row with a single field can be a comment; "#a,b" has two and is kept as a term.
  if (fields.size() == 1 && trim_start(fields[0]).starts_with('#')) return;

  const std::string_view first = fields[0];
  const std::string_view second = fields.size() > 1 ? std::string_view(fields[1]) : "";
  // Blank and comment rows return before this, so a header is still recognised after them. Any
  // other row uses up the flag, even one dropped below.
  if (first_row) {
    first_row = false;
    if (is_header(first, second)) return;
  }
  const std::string_view source = trim(first);
  const std::string_view target = trim(second);
  if (source.empty() || target.empty()) return;
  entries.push_back(GlossaryEntry{std::string(source), std::string(target)});
}

// Doubles inner quotes and wraps the field, so a"b becomes "a""b"; a field without comma, quote or
// line break is returned unchanged.
std::string csv_escape_field(std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 2);
  out += '"';
  for (const char ch : field) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

}  // namespace kivo::core
