#pragma once
// Styles and the system prompt of a translation request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/style.hpp"
#include "kivo/core/wire.hpp"
#include "kivo/result.hpp"

namespace kivo::core {

// What a run knows about the text besides the text itself.
struct PromptContext {
  std::string target_lang;                // display name of the target language
  std::optional<std::string> source_lang;  // display name of the detected source language
  std::optional<std::string> glossary;     // block of matching glossary terms
  std::optional<std::string> app_name;     // application the text came from
};

// Id of the style every lookup falls back to.
inline constexpr std::string_view kDefaultStyleId = "standard";

// The fixed rules that open every translation prompt.
std::string_view fixed_rules_text();

// The seven built-in styles, freshly built, in their fixed order.
std::vector<StylePreset> builtin_style_presets();

// Turns a user style into a preset, or gives the reason it is refused.
kivo::Result<StylePreset, std::string> normalize_custom_style(const CustomStyle& style);

// The built-ins, then every custom style that normalises, in list order.
std::vector<StylePreset> all_styles(const std::vector<CustomStyle>& custom_styles);

// The first valid custom style with this id, else the built-in, else "standard".
StylePreset find_style(const std::vector<CustomStyle>& custom_styles, std::string_view id);

// Fills {text}, {glossary}, {app_name}, {source_lang} and {target_lang} in an instruction.
std::string fill_instruction(std::string_view instruction, const PromptContext& context);

// The request of a translation: system prompt, user message with the style's examples.
ChatRequest build_system_prompt(const StylePreset& style, const PromptContext& context,
                                std::string_view text);

}  // namespace kivo::core
