/*
 * Checks the text helpers on raw UTF-8 bytes: lossy decoding, counting and cutting by character,
 * white space, line breaks, case mapping and character classes. Most tests run a table of inputs
 * and expected outputs. Invalid bytes run through many of them, since some helpers replace such
 * bytes with U+FFFD while trimming leaves them as they are. The white space test takes ICU as its
 * reference instead of a table.
 */
#include "kivo/core/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <utility>

namespace kivo::core {
namespace {

// The three UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

std::string rep(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

// A sequence that starts well and breaks off gives one replacement for all its good bytes, but a
// byte that cannot follow its lead gives one of its own. So E4 B8 at the end becomes one, while E0
// 80 AF becomes three, because 80 may not follow E0. In the mixed row F1 80 80, E1 80 and C2 are
// three broken starts in a row, hence rep(3) before the b.
TEST(Utf8Lossy, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"valid text is unchanged", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"genuine U+FFFD is kept", kFffd, kFffd},
      {"stray continuation byte", "a\x80" "b", "a" + rep(1) + "b"},
      {"run of continuation bytes, one each", "\x80\xBF\x80", rep(3)},
      {"overlong two-byte form of '/'", "\xC0\xAF", rep(2)},
      {"C1 lead byte", "\xC1\xBF", rep(2)},
      {"overlong three-byte form", "\xE0\x80\xAF", rep(3)},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", rep(4)},
      {"surrogate U+D800", "\xED\xA0\x80", rep(3)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", rep(4)},
      {"F5..FF never start a sequence", "\xF5\xFF", rep(2)},
      {"truncated three-byte sequence at the end", "ab\xE4\xB8", "ab" + rep(1)},
      {"truncated four-byte sequence before ASCII", "\xF0\x9F\x98z", rep(1) + "z"},
      {"truncated sequence followed by a new lead", "\xE4\xB8\xE4\xB8\xAD", rep(1) + "\xE4\xB8\xAD"},
      {"lead byte alone then text", "\xC3 x", rep(1) + " x"},
      // The canonical example of the Unicode standard (Table 3-8).
      {"mixed table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
  };
  for (const auto& c : cases) {
    // Each row is checked in three ways: direct repair, a round trip through UTF-32, and validity,
    // which must hold exactly when repair changes nothing. A genuine U+FFFD in the input therefore
    // counts as valid.
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
    EXPECT_EQ(to_utf8(to_utf32(c.in)), c.out) << c.name;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
  }
}

TEST(Utf8Lossy, ConversionsRoundTripAndCount) {
  // Four characters of one, two, three and four bytes, so each encoded length is covered and ten
  // bytes count as 4.
  const std::string s = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // A é 中 😀
  EXPECT_EQ(to_utf32(s), std::u32string(U"A\u00E9\u4E2D\U0001F600"));
  EXPECT_EQ(to_utf8(U"A\u00E9\u4E2D\U0001F600"), s);
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("\xE4\xB8"), 1u);  // a truncated sequence is one character
  EXPECT_EQ(char_count("\xC0\xAF"), 2u);
  // Lone surrogates and out-of-range values cannot be encoded.
  EXPECT_EQ(to_utf8(std::u32string{char32_t{0xD800}, char32_t{0x110000}}), rep(2));
}

TEST(Utf8Lossy, IsAsciiSeesAHighByteAtEveryPosition) {
  // Whole words of eight bytes and the tail after them take different paths.
  for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 16u, 23u}) {
    const std::string plain(size, 'a');
    EXPECT_TRUE(is_ascii(plain)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string one_high = plain;
      // 0x80 is the smallest byte outside ASCII. Moving it through each position finds a check
      // that misses one byte of a word or of the tail; size 23 has two whole words and a tail of
      // seven.
      one_high[at] = '\x80';
      EXPECT_FALSE(is_ascii(one_high)) << size << " " << at;
    }
  }
  // The explicit length of 2 keeps the NUL in the string. NUL and 0x7F are the two ends of the
  // ASCII range.
  EXPECT_TRUE(is_ascii(std::string("\0\x7F", 2)));
}

// The limit counts characters, not bytes: 2 keeps "A" and the two-byte é, three bytes in all. A
// limit beyond the end returns the whole text.
TEST(TruncateChars, CutsAtCharacterBoundaries) {
  const std::string s = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(truncate_chars(s, 0), "");
  EXPECT_EQ(truncate_chars(s, 2), "A\xC3\xA9");
  EXPECT_EQ(truncate_chars(s, 3), "A\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(truncate_chars(s, 4), s);
  EXPECT_EQ(truncate_chars(s, 100), s);
  // The stray byte counts as one character and comes out as U+FFFD, so the result can be longer in
  // bytes than the part it stands for.
  EXPECT_EQ(truncate_chars("a\x80" "bc", 2), "a" + kFffd);
}

TEST(WhiteSpace, MatchesUnicodeWhiteSpaceProperty) {
  // The range ends just above U+3000, the highest white space character in Unicode. U+FEFF lies
  // outside it and is therefore checked on its own below.
  for (char32_t c = 0; c < 0x3100; ++c) {
    EXPECT_EQ(is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE))
        << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u2028'));
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
}

// CR LF is one break, not two: "a\n\r\nb" holds LF and then CR LF, and gives two line feeds.
// U+2028 and U+2029 share the bytes E2 80 with U+2026, so only the third byte decides whether a
// character is replaced.
TEST(PlainLineBreaks, EveryFormOfLineBreakIsWrittenAsLineFeed) {
  const struct {
    std::string_view text, want;
  } cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb\r", "a\nb\n"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\nb\n"},
      {"a\n\r\nb", "a\n\nb"},
      {"\xE2\x80\xA6 kept", "\xE2\x80\xA6 kept"},  // another character of the same lead bytes
  };
  for (const auto& c : cases) EXPECT_EQ(plain_line_breaks(c.text), c.want) << c.text;
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    // The start and end columns hold the results of trim_start and trim_end, so start still has
    // its trailing blanks and end its leading ones.
    std::string in, both, start, end;
  };
  const std::string ideo = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";      // U+00A0
  const std::string ls = "\xE2\x80\xA8";    // U+2028
  const std::string zwsp = "\xE2\x80\x8B";  // U+200B, not white space
  // The bytes E3 80 begin the ideographic space E3 80 80. When trimming from the end, this
  // incomplete form must be left whole, and it is not turned into U+FFFD either.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n\r\v\f", "", "", ""},
      {ideo + "中文" + ideo, "中文", "中文" + ideo, ideo + "中文"},
      {nbsp + " a b " + nbsp, "a b", "a b " + nbsp, nbsp + " a b"},
      {ls + "x" + ls, "x", "x" + ls, ls + "x"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {" \xC3\xA9 ", "\xC3\xA9", "\xC3\xA9 ", " \xC3\xA9"},
      // An invalid tail is not white space and must not be eaten or split.
      {" a\xE3\x80 ", "a\xE3\x80", "a\xE3\x80 ", " a\xE3\x80"},
      {"\x80 ", "\x80", "\x80 ", "\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
}

TEST(Case, ToLowerUsesFullRootLocaleMapping) {
  struct Case {
    std::string in, out;
  };
  // The mapping looks at context and may change the length: a sigma at the end of a word becomes
  // ς, elsewhere σ, and İ grows from two bytes to three.
  const Case cases[] = {
      {"", ""},
      {"Hello World", "hello world"},
      {"\xC4\xB0", "i\xCC\x87"},                        // İ -> i + combining dot above
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},         // ΑΣ -> ας (final sigma)
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},         // ΣΑ -> σα
      {"STRASSE \xC3\x84", "strasse \xC3\xA4"},         // Ä -> ä
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // ПРИ -> при
      {"I", "i"},                                       // root locale, not Turkish
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                 // no case
      {"A\x80" "B", "a" + kFffd + "b"},                 // invalid input is made lossy
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  // Growth beyond the first buffer guess.
  std::string many;
  // 200 times İ is 400 bytes of input and 600 bytes of output, so a result buffer sized by the
  // input is too small.
  for (int i = 0; i < 200; ++i) many += "\xC4\xB0";
  std::string expect;
  for (int i = 0; i < 200; ++i) expect += "i\xCC\x87";
  EXPECT_EQ(to_lower(many), expect);
}

// Upper and lower case ASCII letters differ only in bit 0x20, but so do @ and `, [ and {, and the
// second bytes 84 and A4 of Ä and ä. These pairs fail if that bit is ignored without first
// checking for a letter.
TEST(Case, AsciiHelpersFoldOnlyAToZ) {
  EXPECT_EQ(ascii_lower("AbC-\xC3\x84\xC4\xB0"), "abc-\xC3\x84\xC4\xB0");
  EXPECT_TRUE(ascii_iequals("zh-CN", "ZH-cn"));
  EXPECT_FALSE(ascii_iequals("zh", "zh-"));
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(ascii_iequals("@", "`"));  // neighbours of A and Z are not letters
  EXPECT_FALSE(ascii_iequals("[", "{"));
}

TEST(Case, HexDigitValuesInBothCasesAndTheirNeighbours) {
  // The characters just outside 0-9, A-F and a-f must give -1. So must 0xC3, which is negative
  // where char is signed and would be a bad table index.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                        {'F', 15}, {'/', -1}, {':', -1}, {'`', -1}, {'g', -1},
                                        {'@', -1}, {'G', -1}, {'\xC3', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(hex_digit_value(c), value) << c;
}

// Numeric is wider than the decimal digits: letter numbers and fractions count too. Ideographs are
// alphabetic but have no case, so they are not lowercase.
TEST(CharProps, Properties) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_TRUE(is_alphabetic(U'\u00AA'));
  EXPECT_TRUE(is_alphabetic(U'\u4E2D'));
  EXPECT_FALSE(is_alphabetic(U'\u00D7'));  // ×
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_TRUE(is_lowercase(U'\u00DF'));
  EXPECT_FALSE(is_lowercase(U'A'));
  EXPECT_FALSE(is_lowercase(U'\u4E2D'));
  EXPECT_TRUE(is_numeric(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(is_numeric(U'\u2167'));  // Roman numeral eight (Nl)
  EXPECT_TRUE(is_numeric(U'\u00BD'));  // ½ (No)
  EXPECT_TRUE(is_alphanumeric(U'7'));
  EXPECT_FALSE(is_alphanumeric(U'+'));
  EXPECT_TRUE(is_ascii_punctuation(U'!'));
  EXPECT_TRUE(is_ascii_punctuation(U'~'));
  EXPECT_FALSE(is_ascii_punctuation(U'0'));
  EXPECT_FALSE(is_ascii_punctuation(U'\u3002'));
}

// The edges are those of whole blocks, including unassigned code points: U+D7AF is accepted
// although the last assigned Hangul syllable is U+D7A3. The Han test takes in the extension that
// starts at U+3400, which the unified ideograph test leaves out.
TEST(CharProps, BlockClassesAtTheirEdges) {
  EXPECT_FALSE(is_kana(0x303F));
  EXPECT_TRUE(is_kana(0x3040));
  EXPECT_TRUE(is_kana(0x30FF));
  EXPECT_FALSE(is_kana(0x3100));
  EXPECT_TRUE(is_han_ideograph(0x3400));
  EXPECT_TRUE(is_han_ideograph(0x4DBF));
  EXPECT_FALSE(is_han_ideograph(0x4DC0));
  EXPECT_TRUE(is_han_ideograph(0x9FFF));
  EXPECT_FALSE(is_cjk_unified_ideograph(0x3400));
  EXPECT_TRUE(is_hangul_syllable(0xD7AF));
  EXPECT_FALSE(is_hangul_syllable(0xD7B0));
  EXPECT_TRUE(is_hangul_jamo(0x1100));
  EXPECT_FALSE(is_cjk_wide(0x1100));  // Jamo are not wide
  EXPECT_TRUE(is_cjk_wide(0xAC00));
  EXPECT_FALSE(is_cjk_wide(0xA000));  // Yi
}

}  // namespace
}  // namespace kivo::core
