#pragma once
// Text utilities shared by the whole core: lossy UTF-8 decoding, Unicode
// white space and case mapping, character counts and character classes.
//
// Every function accepts arbitrary bytes. Invalid UTF-8 is read as U+FFFD,
// one replacement per maximal invalid subpart, so that counts, cuts and
// comparisons never disagree about where a character starts.

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::core {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// --- decoding -------------------------------------------------------------

// Decodes the character starting at `pos` and advances `pos` past it.
// An invalid sequence gives U+FFFD and advances over its maximal subpart
// (at least one byte). Precondition: pos < bytes.size().
char32_t decode_utf8_at(std::string_view bytes, std::size_t& pos);

// Whether every byte is below 0x80 (eight bytes at a time: it guards hot paths).
bool is_ascii(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or values
// beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `c` (U+FFFD for surrogates and out-of-range values).
void append_utf8(std::string& out, char32_t c);

std::string utf8_lossy(std::string_view bytes);
std::u32string to_utf32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// --- white space and trimming ---------------------------------------------

// The Unicode White_Space property (U+200B ZERO WIDTH SPACE is not one).
bool is_white_space(char32_t c);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The text with every line break written "\n": "\r\n", "\r", and U+2028 LINE SEPARATOR and
// U+2029 PARAGRAPH SEPARATOR, which some toolkits put between paragraphs. Two programs' copies of
// one text differ in these alone.
std::string plain_line_breaks(std::string_view text);

// --- case -----------------------------------------------------------------

// Full Unicode lower-casing with root-locale rules ("İ" -> "i̇", final sigma).
std::string to_lower(std::string_view s);
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of an ASCII hexadecimal digit (either case); -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --- counting and cutting -------------------------------------------------

// Number of Unicode scalar values (an invalid subpart counts as one).
std::size_t char_count(std::string_view s);
// The first n characters, the whole (lossy) text when it is shorter.
std::string truncate_chars(std::string_view s, std::size_t n);

// --- character properties -------------------------------------------------

// Unicode Alphabetic property.
bool is_alphabetic(char32_t c);
// Unicode Lowercase property.
bool is_lowercase(char32_t c);
// Numeric: general category Nd, Nl or No.
bool is_numeric(char32_t c);
// Letter or digit: the Alphabetic property or a numeric character (ASCII letters and digits
// included). Every rule of the core that asks for "a letter or digit" asks this.
bool is_alphanumeric(char32_t c);
// ASCII punctuation: ! to /, : to @, [ to `, { to ~.
bool is_ascii_punctuation(char32_t c);

// Block-range classes used by detection, token estimates and word tests.
// Kana: Hiragana and Katakana blocks, U+3040..U+30FF.
constexpr bool is_kana(char32_t c) { return c >= 0x3040 && c <= 0x30FF; }
// CJK Unified Ideographs U+4E00..U+9FFF.
constexpr bool is_cjk_unified_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
// CJK Unified Ideographs Extension A U+3400..U+4DBF.
constexpr bool is_cjk_extension_a(char32_t c) { return c >= 0x3400 && c <= 0x4DBF; }
// The ideographs counted as Han by detection: the main block and Extension A.
constexpr bool is_han_ideograph(char32_t c) {
  return is_cjk_unified_ideograph(c) || is_cjk_extension_a(c);
}
// Precomposed Hangul syllables U+AC00..U+D7AF.
constexpr bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7AF; }
// Hangul Jamo block U+1100..U+11FF.
constexpr bool is_hangul_jamo(char32_t c) { return c >= 0x1100 && c <= 0x11FF; }
// Characters that take roughly one token each: kana, Han (with Extension A)
// and Hangul syllables.
constexpr bool is_cjk_wide(char32_t c) {
  return is_kana(c) || is_han_ideograph(c) || is_hangul_syllable(c);
}

}  // namespace kivo::core
