// The glossary commands over the list in force and glossaries.json.
#include "kivo/desktop/commands/glossary_commands.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "kivo/core/glossary.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {
namespace {

// Keeps the glossaries in one in-memory list behind a lock and stores that list whole in a file.
// Each command takes the lock first and holds it until its reply is built, so no other holder can
// change the list between an edit, its write and the answer. Commands that change the list edit
// memory first, then write through one helper, handing it a callback that reverts the edit when
// the list is too large to store. Import picks a delimiter, splits the text into rows and lets the
// core parser turn them into entries; export goes the other way and answers with CSV text.
std::string not_found_text(std::string_view id) { return "找不到术语表 " + std::string(id); }

constexpr std::string_view kNoTermsText = "没解析出任何术语，请检查是否为「原文,译文」两列";

// Writes the whole list (the caller holds the lock): nothing, or the error text. When the disk
// fails, the list in memory keeps the change, so the next successful write stores it. A list too
// large to store is refused whole: `undo` puts the change back, since what memory holds must
// stay something the file (and an export) can hold.
std::optional<std::string> store(const GlossaryStore& store, const std::vector<Glossary>& lists,
                                 const std::function<void()>& undo) {
  auto written = write_glossaries_file(lists, store.folder, store.write_fault);
  if (written) return std::nullopt;
  if (written.error() == std::errc::file_too_large) undo();
  return glossaries_write_error_text(written.error());
}

// A failed write answers with the error text even when memory still holds the change, so a
// rejected call does not mean that the list is as it was before.
Reply store_and_answer(const GlossaryStore& glossaries, const std::vector<Glossary>& lists,
                       const std::function<void()>& undo) {
  if (auto failed = store(glossaries, lists, undo)) return kivo::unexpected(std::move(*failed));
  return write_glossaries_response(lists);
}

// Gives the first match or end(). The iterator is good only while the caller holds the lock and
// the list neither grows nor shrinks.
std::vector<Glossary>::iterator find_glossary(std::vector<Glossary>& lists, std::string_view id) {
  return std::find_if(lists.begin(), lists.end(),
                      [id](const Glossary& g) { return g.id == id; });
}

// A leading byte order mark would otherwise become part of the first field, and a quote right
// after it would no longer open a quoted field.
std::string_view without_bom(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  return text;
}

}  // namespace

Reply glossary_list(GlossaryStore store) {
  auto lists = store.lists.lock();
  return write_glossaries_response(*lists);
}

Reply glossary_save(GlossaryStore glossaries, Glossary glossary) {
  auto lists = glossaries.lists.lock();
  const auto it = find_glossary(*lists, glossary.id);
  // Taken before the list can change. For a new glossary this is the index of end(), but the undo
  // uses it only when an entry was replaced.
  const auto at = it - lists->begin();
  std::optional<Glossary> replaced;
  if (it != lists->end()) {
    replaced = std::exchange(*it, std::move(glossary));
  } else {
    lists->push_back(std::move(glossary));
  }
  // The callback captures locals by reference, which holds because the store helper runs it, if at
  // all, before this call returns.
  return store_and_answer(glossaries, *lists, [&] {
    if (replaced) {
      (*lists)[static_cast<std::size_t>(at)] = std::move(*replaced);
    } else {
      lists->pop_back();
    }
  });
}

Reply glossary_remove(GlossaryStore glossaries, std::string_view id) {
  auto lists = glossaries.lists.lock();
  // An id that is not in the list erases nothing; the list is still written and returned as a
  // success.
  std::erase_if(*lists, [id](const Glossary& g) { return g.id == id; });
  // Removing only shrinks the list: nothing to undo.
  return store_and_answer(glossaries, *lists, [] {});
}

char choose_glossary_delimiter(std::string_view text) {
  text = without_bom(text);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view trimmed = core::trim(line);
    // Blank lines and # lines say nothing about the columns, so the first other line alone
    // decides.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    std::size_t tabs = 0;
    std::size_t commas = 0;
    bool quoted = false;
    for (char c : line) {
      // Commas within quotes are text, not separators: a line of "x, y", a tab and z counts one
      // tab and no comma, so the tab wins.
      if (c == '"') quoted = !quoted;
      if (c == '\t') ++tabs;
      if (c == ',' && !quoted) ++commas;
    }
    // A tie goes to the comma, so a line with neither character is read as comma-separated.
    return tabs > commas ? '\t' : ',';
  }
  return ',';
}

std::vector<GlossaryEntry> read_glossary_table(std::string_view text) {
  text = without_bom(text);
  const char delimiter = choose_glossary_delimiter(text);
  std::vector<GlossaryEntry> entries;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool first_row = true;
  // The exchange leaves the field empty for the next one, which the test for an opening quote
  // relies on.
  auto end_field = [&] { row.push_back(std::exchange(field, {})); };
  auto end_row = [&] {
    end_field();
    // A blank line arrives here as a row of one empty field; the core parser decides which rows
    // become entries.
    core::parse_glossary_row(entries, row, first_row);
    row.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dropped even inside quotes, so CRLF line ends read the same as LF.
    if (c == '\r') continue;
    if (quoted) {
      if (c == '"') {
        // A doubled quote is one quote in the field; any other quote closes the field's quotes.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
      continue;
    }
    // A quote opens quoting only at the start of a field; later in an unquoted field it is plain
    // text. For example "a ""b""",c gives the two fields a "b" and c.
    if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == delimiter) {
      end_field();
    } else if (c == '\n') {
      end_row();
    } else {
      field.push_back(c);
    }
  }
  // Ends a last line that has no newline. After a final newline both are empty, so no extra row is
  // added.
  if (!field.empty() || !row.empty()) end_row();
  return entries;
}

Reply glossary_import(GlossaryStore glossaries, std::string_view id, std::string_view text) {
  auto lists = glossaries.lists.lock();
  auto it = find_glossary(*lists, id);
  if (it == lists->end()) return kivo::unexpected(not_found_text(id));
  std::vector<GlossaryEntry> entries = read_glossary_table(text);
  // Checked before the swap below, so text without terms leaves the glossary's present entries
  // alone.
  if (entries.empty()) return kivo::unexpected(std::string(kNoTermsText));
  const std::size_t count = entries.size();
  // An import replaces all entries of the glossary rather than adding to them; the old ones are
  // kept for the undo.
  std::vector<GlossaryEntry> previous = std::exchange(it->entries, std::move(entries));
  if (auto failed = store(glossaries, *lists, [&] { it->entries = std::move(previous); })) {
    return kivo::unexpected(std::move(*failed));
  }
  return std::to_string(count);
}

Reply glossary_export(GlossaryStore store, std::string_view id) {
  auto lists = store.lists.lock();
  auto it = find_glossary(*lists, id);
  if (it == lists->end()) return kivo::unexpected(not_found_text(id));
  std::string csv = "原文,译文\n";
  for (const GlossaryEntry& entry : it->entries) {
    csv += core::csv_escape_field(entry.source);
    csv += ',';
    csv += core::csv_escape_field(entry.target);
    csv += '\n';
  }
  // The reply has to be JSON, so the CSV text travels as one JSON string with its quotes and
  // newlines escaped.
  json::Writer w(json::Layout::compact);
  w.string(csv);
  return w.take();
}

}  // namespace kivo::desktop
