// Language detection: one counting pass over the scripts of a text, then a
// decision by script and, for Latin script, a guess from stop words and
// marker letters.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "kivo/core/language.hpp"
#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Candidate languages of the Latin guess, in their order of preference.
enum Candidate : int { kFr, kDe, kEs, kIt, kPt, kTr, kPl, kVi, kCandidateCount };
// Indexed by Candidate, so the order must match the enum.
constexpr std::array<std::string_view, kCandidateCount> kCandidateCodes{
    "fr", "de", "es", "it", "pt", "tr", "pl", "vi"};
// Bit 8, just past the candidates' bits 0 to 7: the loops over the candidates never add it to a
// score, and Mask must be wider than eight bits.
constexpr int kEnBit = kCandidateCount;  // the English stop words share the lookup

using Mask = std::uint16_t;
constexpr std::size_t kLongestStopWord = 6;  // "questo"

// Maps a lower-case word to a mask with one bit for each language that lists it. Built on the
// first call; the keys view string literals, so they stay valid. Turkish, Polish and Vietnamese
// have no words here and score by marker letters alone.
const std::unordered_map<std::string_view, Mask>& stop_words() {
  static const auto table = [] {
    std::unordered_map<std::string_view, Mask> t;
    auto add = [&t](int bit, std::initializer_list<std::string_view> words) {
      for (auto w : words) {
        // The length counts bytes, not characters. guess_latin_language skips the lookup for
        // longer words, so such an entry could never match.
        if (w.size() > kLongestStopWord) throw std::logic_error("stop word longer than expected");
        t[w] = static_cast<Mask>(t[w] | (1u << bit));
      }
    };
    add(kEnBit, {"the", "and", "is", "are", "of", "to", "this", "that", "with", "you", "it",
                 "was", "for", "not", "have"});
    add(kFr, {"le", "les", "des", "est", "et", "une", "du", "pas", "je", "vous", "nous", "avec",
              "pour", "dans", "ce", "qui", "suis", "sont"});
    add(kDe, {"der", "die", "das", "und", "ist", "nicht", "ein", "eine", "ich", "zu", "mit",
              "sie", "auf", "dem", "wir", "sind"});
    add(kEs, {"el", "los", "las", "y", "una", "como", "pero", "muy", "está", "esto", "estoy"});
    add(kIt, {"gli", "che", "di", "non", "per", "sono", "della", "ma", "è", "un", "anche",
              "questo"});
    add(kPt, {"os", "não", "uma", "com", "é", "em", "mas", "você", "são", "isso", "muito",
              "eu"});
    return t;
  }();
  return table;
}

// Which candidates list `c` among their marker letters.
Mask marker_mask(char32_t c) {
  // Lists lower-case forms only, since the caller lowers the word first.
  switch (c) {
    case U'ß': case U'ä': case U'ö': case U'ü': return 1u << kDe;
    case U'ç': case U'œ': case U'ù': return 1u << kFr;
    case U'ñ': return 1u << kEs;
    case U'ã': case U'õ': return 1u << kPt;
    case U'ì': case U'ò': return 1u << kIt;
    case U'ı': case U'ş': case U'ğ': return 1u << kTr;
    case U'ą': case U'ę': case U'ł': case U'ń': case U'ś': case U'ź': case U'ż': return 1u << kPl;
    case U'ă': case U'ơ': case U'ư': case U'đ': return 1u << kVi;
    default: return 0;
  }
}

enum class AsciiClass : unsigned char { Skip, Letter, Counted };

// White space and punctuation are skipped; letters are Latin; digits and
// controls count in the total only.
constexpr std::array<AsciiClass, 128> kAsciiClasses = [] {
  std::array<AsciiClass, 128> t{};
  for (char32_t c = 0; c < 128; ++c) {
    const bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    const bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                       (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    t[c] = (space || punct) ? AsciiClass::Skip
           : letter         ? AsciiClass::Letter
                            : AsciiClass::Counted;
  }
  return t;
}();

}  // namespace

// Counts code points, not bytes. Each one that is not skipped adds to the total and to at most one
// script: "abc 12!" gives total 5 and latin 3.
ScriptCounts count_scripts(std::string_view text) {
  ScriptCounts n;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      const AsciiClass k = kAsciiClasses[b];
      if (k == AsciiClass::Skip) continue;
      ++n.total;
      if (k == AsciiClass::Letter) ++n.latin;
      continue;
    }
    // Moves pos past the whole sequence, which is what lets the loop advance on non-ASCII text.
    const char32_t c = decode_utf8_at(text, pos);
    if (is_white_space(c)) continue;
    ++n.total;
    if (is_kana(c)) {
      ++n.kana;
    } else if (is_hangul_jamo(c) || is_hangul_syllable(c)) {
      ++n.hangul;
    } else if (is_han_ideograph(c)) {
      ++n.han;
    } else if (in(c, 0x0600, 0x06FF)) {
      ++n.arabic;
    } else if (in(c, 0x0400, 0x04FF)) {
      ++n.cyrillic;
    } else if (in(c, 0x0370, 0x03FF)) {
      ++n.greek;
    } else if (in(c, 0x0590, 0x05FF)) {
      ++n.hebrew;
    } else if (in(c, 0x0900, 0x097F)) {
      ++n.devanagari;
    } else if (in(c, 0x0E00, 0x0E7F)) {
      ++n.thai;
    } else if (c >= 0xAA && is_alphabetic(c)) {
      // These ranges take in accented Latin letters, including Vietnamese ones such as U+1EC7.
      // Signs inside them, such as U+00D7, were already ruled out by the alphabetic test.
      if (in(c, 0x00C0, 0x024F) || in(c, 0x1E00, 0x1EFF)) {
        ++n.latin;
      } else {
        ++n.other_letters;
      }
    }
  }
  return n;
}

// A script must strictly outnumber the Latin letters, which also keeps zero counts out. Greek 5,
// Hebrew 5 and Latin 4 give "he"; with Latin 5 there is no winner.
std::optional<std::string_view> pick_dominant_script(const ScriptCounts& n) {
  const std::array<std::pair<std::size_t, std::string_view>, 4> pairs{{
      {n.greek, "el"}, {n.hebrew, "he"}, {n.thai, "th"}, {n.devanagari, "hi"}}};
  std::optional<std::string_view> best;
  std::size_t best_count = 0;
  for (const auto& [count, code] : pairs) {
    // Ties go to the later script.
    if (count > n.latin && (!best || count >= best_count)) {
      best = code;
      best_count = count;
    }
  }
  return best;
}

// Scores each word by its marker letters and stop words, then requires a lead over the English
// hits. "le chat est noir" scores 2 for French against 0 and gives "fr".
std::string_view guess_latin_language(std::string_view text) {
  const auto& stops = stop_words();
  std::array<std::size_t, kCandidateCount> score{};
  std::size_t english_hits = 0;
  std::string lower;  // reused for ASCII words

  auto finish_word = [&](std::size_t start, std::size_t end, std::size_t chars, bool has_lower,
                         bool ascii) {
    const std::string_view word = text.substr(start, end - start);
    // Declared outside the branch because lowered may view it until the lookup below.
    std::string owned;
    std::string_view lowered;
    if (ascii) {
      lower.assign(word);
      for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      lowered = lower;
    } else {
      owned = to_lower(word);
      lowered = owned;
      Mask markers = 0;
      std::size_t p = 0;
      while (p < lowered.size()) {
        const char32_t c = decode_utf8_at(lowered, p);
        if (c >= 0x80) markers |= marker_mask(c);
      }
      // A word adds at most one marker point per language, however many markers it holds. "não"
      // earns one here and one as a stop word, enough for "pt" on its own.
      for (int k = 0; k < kCandidateCount; ++k) score[k] += (markers >> k) & 1u;
    }
    // Stop words are at most 6 bytes long; skip the lookup for longer words.
    if (lowered.size() > kLongestStopWord) return;
    const auto it = stops.find(lowered);
    if (it == stops.end()) return;
    // Counted before the capitals test, so "THE" is still an English hit while "DIE" adds nothing
    // to German.
    if (it->second & (1u << kEnBit)) ++english_hits;
    // A word written wholly in capitals (two or more characters) is more
    // likely an acronym than a stop word of another language.
    if (chars == 1 || has_lower) {
      // A single capital passes, so "È" at the start of a sentence still counts for Italian.
      for (int k = 0; k < kCandidateCount; ++k) score[k] += (it->second >> k) & 1u;
    }
  };

  std::size_t pos = 0;
  std::size_t word_start = 0, word_chars = 0;
  bool in_word = false, has_lower = false, ascii = true;
  while (pos < text.size()) {
    // Decoding moves pos past the character, so its start is kept here: it is where a new word
    // begins or the open one ends.
    const std::size_t at = pos;
    const auto b = static_cast<unsigned char>(text[pos]);
    const char32_t c = b < 0x80 ? (++pos, char32_t{b}) : decode_utf8_at(text, pos);
    // Words are runs of alphabetic characters (nothing in U+0080..U+00A9 is one).
    if (is_alphabetic(c)) {
      if (!in_word) {
        in_word = true;
        word_start = at;
        word_chars = 0;
        has_lower = false;
        ascii = true;
      }
      ++word_chars;
      has_lower = has_lower || is_lowercase(c);
      ascii = ascii && c < 0x80;
      continue;
    }
    if (in_word) {
      finish_word(word_start, at, word_chars, has_lower, ascii);
      in_word = false;
    }
    // The inverted marks are Spanish markers that are not letters.
    if (c == U'¿' || c == U'¡') ++score[kEs];
  }
  // Text that ends in a letter has no following character to close its last word.
  if (in_word) finish_word(word_start, text.size(), word_chars, has_lower, ascii);

  int best = -1;
  std::size_t best_score = 0;
  for (int k = 0; k < kCandidateCount; ++k) {
    // The strict comparison leaves a tie with the earlier candidate, so the enum order decides.
    if (score[k] > best_score) {
      best = k;
      best_score = score[k];
    }
  }
  // The margin of two keeps one stray foreign word or accent from deciding: a lone "über" scores 1
  // and stays "en", and two English hits call for a score of 4.
  if (best >= 0 && best_score >= english_hits + 2) return kCandidateCodes[best];
  return "en";
}

// The order of the tests is the rule here. The codes returned are string literals, so they do not
// depend on the text's lifetime.
std::optional<std::string_view> detect_language(std::string_view text) {
  const ScriptCounts n = count_scripts(text);
  // Empty text, or text of only white space and ASCII punctuation, has no language.
  if (n.total == 0) return std::nullopt;
  // One character of these scripts decides, whatever else the text holds.
  if (n.kana > 0) return "ja";
  // Kana and Hangul are tested before Han because Japanese and Korean text can contain Han
  // characters: "日本語です" has three Han and two kana and must give "ja".
  if (n.hangul > 0) return "ko";
  if (n.han > 0) return "zh";
  if (n.cyrillic > 0) return "ru";
  if (n.arabic > 0) return "ar";
  if (auto code = pick_dominant_script(n)) return code;
  // Needing one Latin letter keeps "123" from being called English. Latin must also at least equal
  // the other letters counted here: 3 against 4 gives no answer.
  if (n.latin >= 1 &&
      n.latin >= n.greek + n.hebrew + n.thai + n.devanagari + n.other_letters) {
    return guess_latin_language(text);
  }
  return std::nullopt;
}

}  // namespace kivo::core
