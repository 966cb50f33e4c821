#include "kivo/core/language.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo::core {
namespace {

using Code = std::optional<std::string_view>;

std::string show(const Code& c) { return c ? std::string(*c) : std::string("(none)"); }

TEST(LanguageCodes, BaseCodeAndEquality) {
  EXPECT_EQ(base_lang_code("zh-CN"), "zh");
  EXPECT_EQ(base_lang_code("pt_BR"), "pt");
  EXPECT_EQ(base_lang_code("en"), "en");
  EXPECT_EQ(base_lang_code("-x"), "");
  EXPECT_EQ(base_lang_code("a_b-c"), "a");

  struct Case {
    const char *a, *b;
    bool eq;
  };
  const Case cases[] = {
      {"zh-CN", "ZH_tw", true}, {"-x", "", true},       {"en", "en-US", true},
      {"en", "eng", false},     {"fr", "en", false},     {"", "", true},
      {"\xC3\x84", "\xC3\xA4", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lang_code_eq(c.a, c.b), c.eq) << c.a << " vs " << c.b;
    EXPECT_EQ(lang_code_eq(c.b, c.a), c.eq) << c.b << " vs " << c.a;
  }
}

TEST(LanguageCodes, DisplayName) {
  struct Case {
    const char *code, *name;
  };
  const Case cases[] = {
      {"zh-TW", "中文"}, {"ZH", "中文"},       {"en_GB", "English"},  {"sv-SE", "sv-SE"},
      {"", ""},          {"Id", "Bahasa Indonesia"}, {"he", "עברית"}, {"pl-PL", "Polski"},
      {"zho", "zho"},    {"HI-in", "हिन्दी"},
  };
  for (const auto& c : cases) EXPECT_EQ(language_display_name(c.code), c.name) << c.code;
}

TEST(LanguageCodes, PickTargetLanguage) {
  struct Case {
    Code detected;
    const char *primary, *secondary, *expect;
  };
  const Case cases[] = {
      {"zh-CN", "zh", "en", "en"},
      {"zh", "zh", "zh-TW", "zh"},  // both targets share the base code
      {std::nullopt, "zh", "en", "zh"},
      {"ja", "zh", "en", "zh"},
      {"zh", "zh", "", ""},  // an empty secondary is returned as it is
      {"EN", "en-US", "fr", "fr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_target_language(c.detected, c.primary, c.secondary), c.expect)
        << show(c.detected) << " " << c.primary << " " << c.secondary;
  }
}

TEST(DetectLanguage, ExampleTexts) {
  struct Case {
    std::string text;
    Code expect;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"  ,.!?  \t\n", std::nullopt},
      {"12345", std::nullopt},  // digits count in the total, in no script
      {"Good morning こんにちは", "ja"},
      {"漢字とかな", "ja"},
      {"中文文本", "zh"},
      {"Привет, world", "ru"},
      {"γειά σου", "el"},
      {"The cat sat.", "en"},
      {"ɐɓɔɖɘ ɠɣɤ", std::nullopt},  // IPA letters are other letters
      {"안녕하세요 中文", "ko"},
      {"ᄀᄁ", "ko"},  // Hangul Jamo count as Hangul
      {"مرحبا hello", "ar"},
      {"שלום", "he"},
      {"สวัสดี", "th"},
      {"नमस्ते", "hi"},
      {"Je suis très content et vous", "fr"},
      {"straße und der", "de"},
      {"x × y", "en"},  // × is not a letter
      {"\xC3\x28", std::nullopt},  // an invalid byte counts, but as no letter
      {"ªº", std::nullopt},  // alphabetic, but not in the Latin ranges
      {"αβγ abc", "en"},   // 3 Greek vs 3 Latin: handed to the Latin guess
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(detect_language(c.text)), show(c.expect)) << c.text;
  }
}

TEST(DetectLanguage, CountsPerScript) {
  const ScriptCounts n = count_scripts("Ab 1, é×ɐ ア中한Жαא");
  EXPECT_EQ(n.total, 12u);  // everything but the blanks and the comma
  EXPECT_EQ(n.latin, 3u);
  EXPECT_EQ(n.other_letters, 1u);
  EXPECT_EQ(n.kana, 1u);
  EXPECT_EQ(n.han, 1u);
  EXPECT_EQ(n.hangul, 1u);
  EXPECT_EQ(n.cyrillic, 1u);
  EXPECT_EQ(n.greek, 1u);
  EXPECT_EQ(n.hebrew, 1u);
  EXPECT_EQ(n.arabic + n.thai + n.devanagari, 0u);
}

TEST(DetectLanguage, DominantScript) {
  auto counts = [](std::size_t greek, std::size_t hebrew, std::size_t thai, std::size_t deva,
                   std::size_t latin) {
    ScriptCounts n;
    n.greek = greek;
    n.hebrew = hebrew;
    n.thai = thai;
    n.devanagari = deva;
    n.latin = latin;
    n.total = greek + hebrew + thai + deva + latin;
    return n;
  };
  EXPECT_EQ(show(pick_dominant_script(counts(3, 3, 0, 0, 2))), "he");  // tie: later wins
  EXPECT_EQ(show(pick_dominant_script(counts(3, 0, 0, 0, 3))), "(none)");
  EXPECT_EQ(show(pick_dominant_script(counts(5, 4, 0, 0, 0))), "el");
  EXPECT_EQ(show(pick_dominant_script(counts(1, 0, 2, 2, 1))), "hi");
  EXPECT_EQ(show(pick_dominant_script(counts(0, 0, 0, 0, 0))), "(none)");
  // Equal Greek and Latin counts go on to the Latin guess.
  EXPECT_EQ(show(detect_language("αβγ der die das")), "de");
  // Fewer Latin letters than other letters: no language.
  EXPECT_EQ(show(detect_language("ab ɐɓɔɖɘ")), "(none)");
}

TEST(DetectLanguage, LatinGuess) {
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"Je suis très content et vous", "fr"},
      {"the le", "en"},  // fr 1 is below 1 English hit + 2
      {"¿Cómo estás? Estoy muy bien.", "es"},
      {"¿Qué tal?", "en"},
      {"LES DES", "en"},  // capitals do not count as French stop words
      {"ß", "en"},
      {"straße und der", "de"},
      {"lorem ipsum dolor", "en"},
      {"Y el perro", "es"},  // one-letter capital word still counts
      {"THE AND IS le les des est", "en"},  // capitals still count as English hits
      {"Não é isso", "pt"},
      {"È questo che", "it"},
      {"łódź źdźbło", "pl"},  // two marker words: 2 >= 0 + 2
      {"ışık ağaç şey", "tr"},
      {"Türkçe ışık ğüç", "fr"},  // fr, de and tr tie at 2: the earlier candidate wins
      {"ăn ơi ưa đi", "vi"},
      {"¡¡Hola!!", "es"},
      {"STRASSE ÖL ÜBER", "de"},  // markers are tested on the lower-cased word
  };
  for (const auto& c : cases) EXPECT_EQ(guess_latin_language(c.text), c.expect) << c.text;
}

}  // namespace
}  // namespace kivo::core
