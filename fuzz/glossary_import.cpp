// A glossary file as the import reads it (delimiter guess, quotes, line breaks, header, comment
// lines): no crash; every entry has a trimmed, non-empty term and translation; and the entries
// exported the way the export writes them read back as the same entries.

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "kivo/core/glossary.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/commands/glossary_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = kivo::core;
  const auto entries = kivo::desktop::read_glossary_table(kivo::fuzz::as_text(data, size));
  std::string exported = "原文,译文\n";
  for (const auto& entry : entries) {
    KIVO_FUZZ_CHECK(!entry.source.empty() && !entry.target.empty());
    KIVO_FUZZ_CHECK(core::trim(entry.source) == entry.source);
    KIVO_FUZZ_CHECK(core::trim(entry.target) == entry.target);
    exported += core::csv_escape_field(entry.source) + ',' + core::csv_escape_field(entry.target);
    exported += '\n';
  }
  const auto again = kivo::desktop::read_glossary_table(exported);
  KIVO_FUZZ_CHECK(again.size() == entries.size());
  for (std::size_t i = 0; i < entries.size() && i < again.size(); ++i) {
    KIVO_FUZZ_CHECK(again[i].source == entries[i].source);
    KIVO_FUZZ_CHECK(again[i].target == entries[i].target);
  }
  return 0;
}
