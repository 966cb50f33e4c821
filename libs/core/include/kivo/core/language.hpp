#pragma once
// Language codes, display names and script-based language detection.
//
// A language code is a tag such as "en", "zh-CN" or "pt_BR"; codes are
// compared by their base code (the part before the first '-' or '_') with
// ASCII letters folded to lower case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::core {

// The part of `code` before the first '-' or '_' (a prefix of `code`).
std::string_view base_lang_code(std::string_view code);

// Whether the base codes of `a` and `b` are equal, ASCII case-insensitively.
bool lang_code_eq(std::string_view a, std::string_view b);

// The native name of the language ("中文", "English", ...), or `code`
// unchanged when its base code is not one of the known languages.
std::string language_display_name(std::string_view code);

// The secondary target when the text is already in the primary target
// language (and the secondary one differs from it), else the primary one.
std::string pick_target_language(std::optional<std::string_view> detected,
                                 std::string_view primary, std::string_view secondary);

// Per-script counts of one pass over a text. White space and ASCII
// punctuation are skipped; every other character counts in `total` and in
// the first class it belongs to (at most one).
struct ScriptCounts {
  std::size_t total = 0;
  std::size_t kana = 0;
  std::size_t hangul = 0;
  std::size_t han = 0;
  std::size_t arabic = 0;
  std::size_t cyrillic = 0;
  std::size_t greek = 0;
  std::size_t hebrew = 0;
  std::size_t devanagari = 0;
  std::size_t thai = 0;
  std::size_t latin = 0;
  std::size_t other_letters = 0;
};

ScriptCounts count_scripts(std::string_view text);

// Among Greek, Hebrew, Thai and Devanagari, the script with the most
// characters when it has more than the Latin script ("el", "he", "th", "hi").
std::optional<std::string_view> pick_dominant_script(const ScriptCounts& counts);

// Guess among the Latin-script languages from stop words and marker letters:
// one of "en", "fr", "de", "es", "it", "pt", "tr", "pl", "vi"; "en" when
// nothing speaks clearly for another language.
std::string_view guess_latin_language(std::string_view text);

// The language of `text` ("ja", "ko", "zh", "ru", "ar", "el", "he", "th",
// "hi" or a Latin-script code), or nothing when no language was found.
// The returned view refers to a static string.
std::optional<std::string_view> detect_language(std::string_view text);

}  // namespace kivo::core
