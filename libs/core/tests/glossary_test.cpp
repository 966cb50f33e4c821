/*
 * Checks how glossary entries are chosen for a text and rendered as a block of lines, and how
 * entries are read from rows and fields escaped for CSV. The selection tests build glossaries with
 * make and compare the block from select_glossary_terms, first with fixed cases and then with a
 * slow reference search on random texts. The row tests feed parse_glossary_row one row after
 * another, with a flag that the caller keeps between calls. That flag decides whether a row may
 * still be taken as the header.
 */
#include "kivo/core/glossary.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

// With both languages left empty the glossary applies to any pair of languages, so tests that do
// not set them look at matching alone.
Glossary make(std::vector<GlossaryEntry> entries, std::string source_lang = "",
              std::string target_lang = "") {
  return Glossary{"g", "terms", std::move(source_lang), std::move(target_lang),
                  std::move(entries)};
}

// The brackets keep an empty string, "[]", apart from a missing one, so a block without lines
// cannot pass for no block.
std::string show(const std::optional<std::string>& s) { return s ? "[" + *s + "]" : "(none)"; }

// An ASCII term matches where no ASCII letter or digit touches it on either side. So "c++" fails
// in "c++11" because of the 1, and "api" passes in "ñapi" because ñ is not ASCII. A term with a
// non-ASCII character may match inside a longer word, as scripts such as Chinese put no blanks
// between words.
TEST(GlossarySelect, WholeWordsForAsciiTermsSubstringsForOthers) {
  struct Case {
    std::string term;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"API", "The API is ready", true},
      {"API", "RAPID", false},
      {"api", "call the api.", true},
      {"api", "API-Key", true},
      {"api", "api_key", true},  // '_' separates words
      {"api", "apiéro", true},   // a non-ASCII letter separates words
      {"api", "ñapi", true},
      {"api", "apis", false},
      {"api", "rapid", false},
      {"api", "api2", false},
      {"api", "rapid api", true},  // the second occurrence counts
      {"aa", "aaa aa", true},
      {"aa", "aaa", false},        // overlapping occurrences are all tried, none is a word
      {"new york", "I love NEW YORK!", true},
      {"c++", "I write C++ daily", true},
      {"c++", "c++11", false},
      {".net", "asp.net", false},  // the character before the term is a letter
      {".net", "I use .NET daily", true},
      {"东京", "我在东京工作", true},
      {"Straße", "Hauptstraße", true},  // both sides lower-cased
      {"Straße", "HAUPTSTRASSE", false},  // lower-casing is not case folding
      {"ÉCOLE", "l'école", true},
      {"  Tokyo  ", "in tokyo.", true},  // the term is trimmed
      {"   ", "   ", false},
      {"", "anything", false},
      {"İstanbul", "İSTANBUL", true},  // both lower-case to "i̇stanbul"
  };
  for (const auto& c : cases) {
    const Glossary g = make({{c.term, "X"}});
    // A span over the single glossary. Its languages are empty and the text's language is unknown,
    // so scope excludes nothing and the term alone decides.
    const auto block = select_glossary_terms({&g, 1}, std::nullopt, "zh", c.text);
    EXPECT_EQ(block.has_value(), c.matches) << "term '" << c.term << "' in '" << c.text << "'";
  }
}

TEST(GlossarySelect, BlockLinesOrderAndDeduplication) {
  // Lines follow the order of the glossaries and their entries, not the text, where "model" comes
  // first and "API" last. Both sides are trimmed when rendered, so " API " and " 接口 " give "- API
  // → 接口".
  const Glossary first = make({{" API ", " 接口 "}, {"token", "令牌"}, {"api", "应用接口"}});
  const Glossary second = make({{"API", "接口"}, {"model", "模型"}, {"Token", "词元"}});
  const Glossary third = make({{"unused", "无"}});
  const std::vector<Glossary> all{first, second, third};
  const auto block =
      select_glossary_terms(all, std::nullopt, "zh", "The model takes a token from the API.");
  // Sources are compared lower-cased as stored, blanks included: " API " and
  // "api" differ, so "api" stays; "API" in the second glossary repeats "api"
  // and goes, like "Token" after "token".
  EXPECT_EQ(show(block),
            "[- API → 接口\n- token → 令牌\n- api → 应用接口\n- model → 模型]");

  const std::vector<Glossary> dup{make({{"API", "接口"}}), make({{"API", "接口"}})};
  EXPECT_EQ(show(select_glossary_terms(dup, "en", "zh", "an API")), "[- API → 接口]");
  // Different stored sources that render the same line give it once.
  const std::vector<Glossary> same_line{make({{" API ", "接口"}}), make({{"API", "接口 "}})};
  EXPECT_EQ(show(select_glossary_terms(same_line, "en", "zh", "an API")), "[- API → 接口]");
  // The first entry wins inside a single glossary too: "api" repeats "API" once lower-cased, so
  // its different target is dropped.
  const Glossary same = make({{"API", "接口"}, {"api", "应用接口"}});
  EXPECT_EQ(show(select_glossary_terms({&same, 1}, "en", "zh", "an API")), "[- API → 接口]");
  // Nothing applies or nothing matches: no block, never an empty one.
  EXPECT_EQ(show(select_glossary_terms({}, "en", "zh", "an API")), "(none)");
  EXPECT_EQ(show(select_glossary_terms({&third, 1}, "en", "zh", "an API")), "(none)");
}

// Codes are compared by their base part and without regard to case, so "zh_CN" covers "zh-TW". An
// empty side accepts any language, and both sides have to fit: "en" to "zh" does not apply when
// the target is "ja".
TEST(GlossarySelect, LanguageScope) {
  struct Case {
    std::string glossary_source, glossary_target;
    // No value means the language of the text is unknown. The source side then excludes nothing,
    // so a "fr" glossary still applies.
    std::optional<std::string_view> text_lang;
    std::string target;
    bool applies;
  };
  const Case cases[] = {
      {"en-US", "", "en", "zh", true},
      {"fr", "", "en", "zh", false},
      {"fr", "", std::nullopt, "zh", true},
      {"", "zh_CN", "en", "zh-TW", true},
      {"", "ja", "en", "zh", false},
      {"", "", "ko", "de", true},
      {"EN", "ZH", "en_GB", "zh", true},
      {"en", "zh", "en", "ja", false},
  };
  for (const auto& c : cases) {
    // The term occurs in the text of each case, so a missing block can come only from the language
    // scope.
    const Glossary g = make({{"hello", "你好"}}, c.glossary_source, c.glossary_target);
    const auto block = select_glossary_terms({&g, 1}, c.text_lang, c.target, "hello world");
    EXPECT_EQ(block.has_value(), c.applies)
        << c.glossary_source << "/" << c.glossary_target << " for "
        << (c.text_lang ? std::string(*c.text_lang) : "(none)") << " -> " << c.target;
  }
}

// The matcher reads the text once for all terms; compare it with the plain
// term-by-term search on random texts over a tiny alphabet, where
// overlapping and nested occurrences are common.
bool naive_matches(const std::string& term, const std::string& text) {
  // An empty term would be found at position 0 and could pass the boundary checks, for instance in
  // front of a blank. Random sources made of blanks become empty once trimmed.
  if (term.empty()) return false;
  bool ascii = true;
  for (const char ch : term) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (!ascii) return text.find(term) != std::string::npos;
  // Tests ASCII alone, so the bytes of é or 中 count as separators. std::isalnum would depend on
  // the locale and is undefined for negative char values.
  auto alnum = [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  };
  // Moves on by one byte, not by the term's length, so that overlapping occurrences are tried. For
  // "aa" in "aaa aa", position 0 fails on the letter after it, 1 on the letter before it, and 4
  // matches.
  for (std::size_t at = text.find(term); at != std::string::npos; at = text.find(term, at + 1)) {
    const bool before_ok = at == 0 || !alnum(text[at - 1]);
    const std::size_t end = at + term.size();
    const bool after_ok = end == text.size() || !alnum(text[end]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

TEST(GlossarySelect, AgreesWithTermByTermSearch) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  // None of the pieces has a capital, so the reference search can use the text as it is and needs
  // to lower-case just the term. The blank and the hyphen create word boundaries, and the last two
  // pieces make some terms non-ASCII.
  const std::vector<std::string> pieces{"a", "b", "ab", " ", "-", "é", "中"};
  auto random_text = [&](int max_pieces) {
    std::string s;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_pieces)) + 1;
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<GlossaryEntry> entries;
    for (int i = 0; i < 12; ++i) {
      // The numbered targets show which entry a line came from. They also keep rendered lines
      // distinct, so repeated sources are the one reason for dropping a matching entry here.
      entries.push_back({random_text(4), "t" + std::to_string(i)});
    }
    const std::string text = random_text(40);
    std::string expected;
    std::vector<std::string> seen;
    for (const auto& e : entries) {
      const std::string term = to_lower(trim(e.source));
      if (!naive_matches(term, text)) continue;
      // The key keeps the blanks that the search term has lost. "a" and "a " therefore both give a
      // line when they match, while an exact repeat of either gives one.
      const std::string key = to_lower(e.source);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      const std::string line = "- " + std::string(trim(e.source)) + " → " + e.target;
      if (!expected.empty()) expected += '\n';
      expected += line;
    }
    const Glossary g = make(entries);
    const auto block = select_glossary_terms({&g, 1}, std::nullopt, "zh", text);
    // A round without matches expects no block at all. ASSERT stops at the first mismatch, so one
    // text is printed and not hundreds.
    ASSERT_EQ(show(block), expected.empty() ? "(none)" : "[" + expected + "]")
        << "text '" << text << "'";
  }
}

// A header is a known pair in the first data row, compared without regard to case and surrounding
// quotes. The quotes are ignored for that test alone: an entry written as "x" keeps them. A
// comment is a row with a single field starting with #, so "#tag" with a second field is an entry.
TEST(GlossaryRows, ReadsEntriesSkipsHeaderCommentsAndBlanks) {
  using Row = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<GlossaryEntry> expect;
  };
  const Case cases[] = {
      {"plain header", {{"source", "target"}, {"a", "b"}}, {{"a", "b"}}},
      {"header in capitals and quotes", {{" \"Source\" ", "\"\"TARGET\""}, {"a", "b"}}, {{"a", "b"}}},
      {"chinese header", {{"原文", "译文"}, {"东京", "Tokyo"}}, {{"东京", "Tokyo"}}},
      {"other header pairs", {{"term", "translation"}}, {}},
      {"from/to", {{"FROM", "To"}}, {}},
      {"header words on a later row", {{"a", "b"}, {"原文", "译文"}}, {{"a", "b"}, {"原文", "译文"}}},
      {"mixed pair is no header", {{"source", "译文"}}, {{"source", "译文"}}},
      {"blank and comment rows keep the header test",
       {{}, {" ", ""}, {"  # comment"}, {"source", "target"}, {"x", "y"}},
       {{"x", "y"}}},
      {"two-field row starting with # is data", {{"#tag", "标签"}}, {{"#tag", "标签"}}},
      {"one field without # has no target", {{"lonely"}}, {}},
      {"empty middle field", {{"a", "", "c"}}, {}},
      {"extra fields are ignored", {{"a", "b", "c"}}, {{"a", "b"}}},
      {"fields are trimmed, inner quotes stay", {{"  \"x\" ", "\xE3\x80\x80y "}}, {{"\"x\"", "y"}}},
      {"header with one field is tested against an empty second", {{"source"}, {"a", "b"}}, {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    std::vector<GlossaryEntry> entries;
    // Starts afresh for each case and is then carried through its rows, since the header test
    // depends on the rows already read.
    bool first_row = true;
    // Copied on purpose: the call empties the row it is given, and the table is const.
    for (Row row : c.rows) {
      parse_glossary_row(entries, row, first_row);
      EXPECT_TRUE(row.empty()) << c.name;
    }
    EXPECT_EQ(entries, c.expect) << c.name;
  }
}

// The header row clears the flag although it adds no entry. The same words in the next row are
// then ordinary data and become an entry.
TEST(GlossaryRows, FirstRowFlagIsClearedOnlyByADataRow) {
  std::vector<GlossaryEntry> entries;
  bool first_row = true;
  std::vector<std::string> row{"   "};
  parse_glossary_row(entries, row, first_row);
  EXPECT_TRUE(first_row);
  row = {"# note"};
  parse_glossary_row(entries, row, first_row);
  EXPECT_TRUE(first_row);
  row = {"source", "target"};
  parse_glossary_row(entries, row, first_row);
  EXPECT_FALSE(first_row);
  EXPECT_TRUE(entries.empty());
  // Has to be filled again, because the previous call left the row empty.
  row = {"source", "target"};
  parse_glossary_row(entries, row, first_row);
  EXPECT_EQ(entries, (std::vector<GlossaryEntry>{{"source", "target"}}));
}

// A comma, a double quote, a line feed or a carriage return puts the field in quotes; semicolons
// and tabs do not. Quotes inside are doubled, so a field of one quote becomes four: two for the
// doubled quote and two around it.
TEST(GlossaryCsv, EscapesOnlyWhenNeeded) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text; tabs\tand 中文", "plain text; tabs\tand 中文"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rhere", "\"cr\rhere\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_escape_field(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kivo::core
