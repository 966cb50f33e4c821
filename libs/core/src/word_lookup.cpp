/*
 * Decides whether a text is short enough to be looked up as a word or phrase. The trimmed text is
 * decoded to code points, so the limits count characters, not bytes. Length, sentence marks, a
 * particle pattern and the CJK count can each reject it early; what remains is split into units
 * and accepted up to the unit limit.
 */
#include <cstdint>

#include "kivo/core/text.hpp"
#include "kivo/core/word_card.hpp"

namespace kivo::core {
namespace {

constexpr std::size_t kMaxWordChars = 40;
constexpr std::size_t kMaxCjkChars = 8;
constexpr std::size_t kMaxUnits = 3;

// Kana, the main CJK ideograph block and Hangul syllables.
bool is_cjk_class(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

bool is_sentence_mark(char32_t c) {
  switch (c) {
    case U'!': case U'.': case U';': case U'?':
    case U'\uFF01': case U'\uFF1B': case U'\uFF1F': case U'\u3002':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_word_lookup(std::string_view text) {
  const std::u32string chars = to_utf32(trim(text));
  if (chars.empty() || chars.size() > kMaxWordChars) return false;

  std::size_t cjk = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (is_sentence_mark(c)) return false;
    if (is_cjk_class(c)) ++cjk;
    // An ideograph, a Japanese particle, then more CJK text reads as a clause.
    if (is_ideograph(c) && i + 2 < chars.size() &&
        (chars[i + 1] == U'\u304C' || chars[i + 1] == U'\u306F' || chars[i + 1] == U'\u3092') &&
        is_cjk_class(chars[i + 2])) {
      return false;
    }
  }
  if (cjk > kMaxCjkChars) return false;

  // Each CJK run is a unit, and so is each space-separated piece with a non-CJK letter or digit:
  // "USB接口" gives 2, "take off the coat" gives 4 and fails.
  std::size_t units = 0;
  bool in_cjk_run = false;
  bool in_piece = false;
  bool piece_has_alnum = false;
  auto end_piece = [&] {
    if (in_piece && piece_has_alnum) ++units;
    in_piece = false;
    piece_has_alnum = false;
  };
  for (const char32_t c : chars) {
    const bool cjk_char = is_cjk_class(c);
    if (cjk_char && !in_cjk_run) ++units;
    in_cjk_run = cjk_char;
    if (is_white_space(c)) {
      end_piece();
      continue;
    }
    in_piece = true;
    if (!cjk_char && is_alphanumeric(c)) piece_has_alnum = true;
  }
  end_piece();
  return units <= kMaxUnits;
}

}  // namespace kivo::core
