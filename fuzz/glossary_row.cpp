// Rows of an imported term file, fields separated by tabs and rows by line feeds (the
// splitting the import command does is fuzzed with it once it exists). No crash; each row gives
// at most one entry, trimmed and non-empty on both sides, and is consumed; an exported field
// holds no bare delimiter.

#include "fuzz_check.hpp"
#include "kivo/core/glossary.hpp"
#include "kivo/core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = kivo::core;
  const std::string_view input = kivo::fuzz::as_text(data, size);
  std::vector<core::GlossaryEntry> entries;
  bool first_row = true;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    std::vector<std::string> row;
    for (std::size_t f = 0; f <= line.size();) {
      std::size_t tab = line.find('\t', f);
      if (tab == std::string_view::npos) tab = line.size();
      row.emplace_back(line.substr(f, tab - f));
      f = tab + 1;
    }
    const std::size_t before = entries.size();
    core::parse_glossary_row(entries, row, first_row);
    KIVO_FUZZ_CHECK(row.empty());
    KIVO_FUZZ_CHECK(entries.size() <= before + 1);
    if (entries.size() == before + 1) {
      const auto& e = entries.back();
      KIVO_FUZZ_CHECK(!e.source.empty() && !e.target.empty());
      KIVO_FUZZ_CHECK(core::trim(e.source) == e.source && core::trim(e.target) == e.target);
      KIVO_FUZZ_CHECK(!first_row);
    }
    start = end + 1;
  }

  const std::string field = core::csv_escape_field(input);
  if (field != input) {
    KIVO_FUZZ_CHECK(field.size() >= 2 && field.front() == '"' && field.back() == '"');
    // Inside the quotes every double quote comes doubled.
    const std::string_view inner = std::string_view(field).substr(1, field.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != '"') continue;
      KIVO_FUZZ_CHECK(i + 1 < inner.size() && inner[i + 1] == '"');
      ++i;
    }
  } else {
    KIVO_FUZZ_CHECK(input.find_first_of(",\"\r\n") == std::string_view::npos);
  }
  return 0;
}
