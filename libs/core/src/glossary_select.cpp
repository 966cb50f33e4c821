// Picking the glossary entries that occur in a text and rendering them as
// the glossary block of a prompt.

#include <unordered_set>

#include "kivo/core/glossary.hpp"
#include "kivo/core/language.hpp"
#include "kivo/core/text.hpp"
#include "term_matcher.hpp"

namespace kivo::core {
namespace {

bool glossary_applies(const Glossary& g, std::optional<std::string_view> source_lang,
                      std::string_view target_lang) {
  const bool source_ok =
      !source_lang || g.source_lang.empty() || lang_code_eq(g.source_lang, *source_lang);
  const bool target_ok = g.target_lang.empty() || lang_code_eq(g.target_lang, target_lang);
  return source_ok && target_ok;
}

}  // namespace

std::optional<std::string> select_glossary_terms(std::span<const Glossary> glossaries,
                                                 std::optional<std::string_view> source_lang,
                                                 std::string_view target_lang,
                                                 std::string_view text) {
  // Every term goes into one matcher so that the lower-cased text is read
  // once, however many terms there are. ASCII terms match as whole words so
  // that "api" does not fire inside "rapid"; other scripts have no reliable
  // word boundaries and match as substrings.
  std::vector<const GlossaryEntry*> candidates;
  std::vector<std::string> terms;
  for (const Glossary& g : glossaries) {
    if (!glossary_applies(g, source_lang, target_lang)) continue;
    for (const GlossaryEntry& e : g.entries) {
      candidates.push_back(&e);
      terms.push_back(to_lower(trim(e.source)));
    }
  }
  if (candidates.empty()) return std::nullopt;
  const std::vector<std::string_view> views(terms.begin(), terms.end());
  const detail::TermMatcher matcher(views);
  const std::vector<bool> found = matcher.find(to_lower(text));

  std::unordered_set<std::string> seen_sources;
  std::unordered_set<std::string> seen_lines;
  std::string block;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!found[i]) continue;
    const GlossaryEntry& e = *candidates[i];
    // The first entry of a source term wins, across glossaries too.
    if (!seen_sources.insert(to_lower(e.source)).second) continue;
    std::string line = "- ";
    line += trim(e.source);
    line += " → ";
    line += trim(e.target);
    if (!seen_lines.insert(line).second) continue;
    if (!block.empty()) block += '\n';
    block += line;
  }
  if (block.empty()) return std::nullopt;
  return block;
}

}  // namespace kivo::core
