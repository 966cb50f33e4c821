#pragma once
// The settings page's glossary commands: list, save, remove, import from pasted CSV or TSV text
// and export as CSV. Each takes the glossary lock once and keeps it until its reply is built,
// the glossaries.json write included, so writes reach the disk in the order of the changes.
// Replies are compact JSON; failures are the texts the page shows.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/desktop/settings/atomic_write.hpp"
#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {

// Where the glossary commands work: the list in force and the folder of glossaries.json.
struct GlossaryStore {
  PoisonableMutex<std::vector<Glossary>>& lists;
  const std::filesystem::path& folder;
  WriteFault write_fault = {};  // tests make the file write fail through this
};

Reply glossary_list(GlossaryStore store);
// Replaces the glossary with the same id in place, or appends it.
Reply glossary_save(GlossaryStore store, Glossary glossary);
// Removes every glossary with the id; an unknown id still rewrites the file.
Reply glossary_remove(GlossaryStore store, std::string_view id);
// The number of entries read; the entries replace the glossary's own.
Reply glossary_import(GlossaryStore store, std::string_view id, std::string_view text);
// The CSV text (header "原文,译文"), as a JSON string.
Reply glossary_export(GlossaryStore store, std::string_view id);

// The two steps of the import, apart for their tests: the delimiter of a pasted table (TAB when
// its first data line holds more tabs than unquoted commas, else the comma), and the entries of
// the whole text read with it.
char choose_glossary_delimiter(std::string_view text);
std::vector<GlossaryEntry> read_glossary_table(std::string_view text);

}  // namespace kivo::desktop
