#pragma once
// Glossaries: the user's term lists, matching them against a text to build
// the glossary block of a prompt, and the row and field helpers of term-file
// import and export.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::core {

// One source term and its required rendering.
struct GlossaryEntry {
  std::string source;
  std::string target;
  bool operator==(const GlossaryEntry&) const = default;
};

// One named term list. An empty language code applies to any language.
struct Glossary {
  std::string id;
  std::string name;
  std::string source_lang;
  std::string target_lang;
  std::vector<GlossaryEntry> entries;
  bool operator==(const Glossary&) const = default;
};

// The glossary block for `text`: lines "- {source} → {target}" of the
// entries of the applying glossaries whose source term occurs in the text,
// joined by "\n"; nothing when no entry matches.
//
// A glossary applies when its source language is empty, the text's language
// is unknown or the two share a base code, and its target language is empty
// or shares a base code with `target_lang`. Text and terms are compared
// lower-cased; an ASCII term must occur as a whole word (neighbours that are
// not ASCII letters or digits), any other term anywhere.
std::optional<std::string> select_glossary_terms(std::span<const Glossary> glossaries,
                                                 std::optional<std::string_view> source_lang,
                                                 std::string_view target_lang,
                                                 std::string_view text);

// Reads one row (its fields) of an imported term file and appends at most
// one entry. Blank rows and one-field "#" comment rows are skipped without
// touching `first_row`; the first other row clears `first_row` and is
// skipped when it is a header ("source,target", "原文,译文", ...). `row` is
// emptied.
void parse_glossary_row(std::vector<GlossaryEntry>& entries, std::vector<std::string>& row,
                        bool& first_row);

// One field of an exported term file: quoted (inner quotes doubled) when it
// holds a comma, a double quote, a line feed or a carriage return.
std::string csv_escape_field(std::string_view field);

}  // namespace kivo::core
