// Language codes: base codes, comparison, display names and target choice.

#include <array>
#include <utility>

#include "kivo/core/language.hpp"
#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

// Keys must be lower-case and two letters long: language_display_name lowers the base code and
// searches here only when it has two bytes, so a longer key would never match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kDisplayNames{{
    {"zh", "中文"},
    {"en", "English"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"ru", "Русский"},
    {"pt", "Português"},
    {"it", "Italiano"},
    {"ar", "العربية"},
    {"th", "ไทย"},
    {"vi", "Tiếng Việt"},
    {"id", "Bahasa Indonesia"},
    {"tr", "Türkçe"},
    {"hi", "हिन्दी"},
    {"el", "Ελληνικά"},
    {"he", "עברית"},
    {"pl", "Polski"},
}};

}  // namespace

// Cuts at the first hyphen or underscore, so "zh-Hans" gives "zh". The result is a view into the
// caller's text and must not outlive it.
std::string_view base_lang_code(std::string_view code) {
  const std::size_t cut = code.find_first_of("-_");
  return cut == std::string_view::npos ? code : code.substr(0, cut);
}

bool lang_code_eq(std::string_view a, std::string_view b) {
  return ascii_iequals(base_lang_code(a), base_lang_code(b));
}

std::string language_display_name(std::string_view code) {
  const std::string base = ascii_lower(base_lang_code(code));
  if (base.size() == 2) {
    for (const auto& [key, name] : kDisplayNames) {
      if (key == base) return std::string(name);
    }
  }
  // An unlisted code comes back as given, with its region part and case kept.
  return std::string(code);
}

std::string pick_target_language(std::optional<std::string_view> detected,
                                 std::string_view primary, std::string_view secondary) {
  // With primary "zh" and secondary "en", a detected "zh-CN" gives "en". If primary and secondary
  // share a base code, primary stays.
  if (detected && lang_code_eq(*detected, primary) && !lang_code_eq(*detected, secondary)) {
    return std::string(secondary);
  }
  return std::string(primary);
}

}  // namespace kivo::core
