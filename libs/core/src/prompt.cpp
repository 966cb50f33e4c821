#include "kivo/core/prompt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

constexpr std::string_view kRules =
    "你是一个翻译引擎，不是聊天助手。\n"
    "规则：\n"
    "1. 只输出译文本身。不要解释、不要加引号、不要写「以下是翻译」之类的话。\n"
    "2. 保留原文格式：Markdown 标记、换行、列表、代码块原样保留；代码、URL、文件路径不翻译。\n"
    "3. 保留占位符原样：{name}、%s、%d、{{var}}、<tag> 一律不翻译、不改写、不删除。\n"
    "4. 若术语表给出了指定译法，必须使用它，优先级高于你的用词偏好。\n"
    "5. 若原文已经是目标语言，用一句话说明其含义，不要复述原文。";

constexpr std::string_view kExplainInstruction = "在译文后另起一行，以「注释：」开头给出一句必要说明。";

constexpr std::size_t kMaxStyleIdChars = 64;
constexpr float kFallbackTemperature = 0.2f;
constexpr std::uint32_t kMaxOutputTokens = 8192;

struct BuiltinRow {
  std::string_view id;
  std::string_view label;
  float temperature;
  std::string_view instruction;
};

constexpr BuiltinRow kBuiltins[] = {
    {"standard", "标准", 0.2f, "用自然、准确的现代语言翻译，保持原文语气与信息密度。"},
    {"casual", "口语", 0.4f, "翻译成日常口语，可以用缩写与常见省略，不要书面腔。"},
    {"business", "正式商务", 0.2f, "使用正式、专业的商务书面语，措辞礼貌但简洁，避免口语与俚语。"},
    {"academic", "学术", 0.1f, "使用学术论文语体：术语精确、句式严谨、避免第一人称与口语表达。"},
    {"technical", "技术文档", 0.1f,
     "面向工程师的技术文档语体：术语用业界通行译法，命令、参数、标识符保持原样不译。"},
    {"free", "意译", 0.5f, "不拘泥于字面，优先让译文读起来像目标语言的母语者写的，可调整句子结构。"},
    {"literal", "直译", 0.0f, "贴近原文结构逐词对应翻译，保留原文语序，即使译文略显生硬。"},
};

StylePreset preset_from(const BuiltinRow& row) {
  StylePreset p;
  p.id = row.id;
  p.label = row.label;
  p.instruction = row.instruction;
  p.temperature = row.temperature;
  return p;
}

const BuiltinRow* find_builtin(std::string_view id) {
  for (const auto& row : kBuiltins) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace

std::string_view fixed_rules_text() { return kRules; }

std::vector<StylePreset> builtin_style_presets() {
  std::vector<StylePreset> out;
  out.reserve(std::size(kBuiltins));
  for (const auto& row : kBuiltins) out.push_back(preset_from(row));
  return out;
}

kivo::Result<StylePreset, std::string> normalize_custom_style(const CustomStyle& style) {
  const std::string_view id = trim(style.id);
  if (id.empty()) return kivo::unexpected(std::string("预设 id 不能为空"));
  if (find_builtin(id) != nullptr) {
    return kivo::unexpected("「" + std::string(id) + "」是内置预设的 id，不能再被占用");
  }
  if (char_count(id) > kMaxStyleIdChars) {
    return kivo::unexpected(std::string("预设 id 不能超过 64 个字符"));
  }

  StylePreset p;
  p.id = id;
  const std::string_view label = trim(style.label);
  p.label = label.empty() ? std::string("未命名预设") : std::string(label);
  p.temperature = std::isfinite(style.temperature)
                      ? std::clamp(style.temperature, 0.0f, 2.0f)
                      : kFallbackTemperature;
  for (const auto& ex : style.few_shot) {
    std::string_view source = trim(ex.source);
    std::string_view target = trim(ex.target);
    if (source.empty() && target.empty()) continue;
    p.few_shot.emplace_back(std::string(source), std::string(target));
  }
  p.instruction = trim(style.instruction);
  p.custom = true;
  p.explain = style.explain;
  return p;
}

std::vector<StylePreset> all_styles(const std::vector<CustomStyle>& custom_styles) {
  std::vector<StylePreset> out = builtin_style_presets();
  for (const auto& style : custom_styles) {
    auto normalised = normalize_custom_style(style);
    if (normalised) out.push_back(std::move(*normalised));
  }
  return out;
}

StylePreset find_style(const std::vector<CustomStyle>& custom_styles, std::string_view id) {
  for (const auto& style : custom_styles) {
    if (style.id != id) continue;
    auto normalised = normalize_custom_style(style);
    if (normalised) return std::move(*normalised);
  }
  if (const BuiltinRow* row = find_builtin(id)) return preset_from(*row);
  return preset_from(*find_builtin(kDefaultStyleId));
}

std::string fill_instruction(std::string_view instruction, const PromptContext& context) {
  std::string out;
  out.reserve(instruction.size());
  std::size_t pos = 0;
  while (pos < instruction.size()) {
    const std::size_t open = instruction.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = instruction.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(instruction.substr(pos, open - pos));
    const std::string_view name = instruction.substr(open + 1, close - open - 1);
    if (name == "text") {
      // The text itself never goes into the system prompt.
      out += "原文";
    } else if (name == "glossary") {
      if (context.glossary) out += *context.glossary;
    } else if (name == "app_name") {
      out += context.app_name ? *context.app_name : std::string("当前应用");
    } else if (name == "source_lang") {
      out += context.source_lang ? *context.source_lang : std::string("原文的语言");
    } else if (name == "target_lang") {
      out += context.target_lang;
    } else {
      out.append(instruction.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  out.append(instruction.substr(pos));
  return out;
}

ChatRequest build_system_prompt(const StylePreset& style, const PromptContext& context,
                                std::string_view text) {
  std::vector<std::string> parts;
  parts.emplace_back(kRules);
  std::string lang = "目标语言：" + context.target_lang;
  if (context.source_lang) lang += "\n原文语言：" + *context.source_lang;
  parts.push_back(std::move(lang));
  parts.push_back("翻译风格：" + fill_instruction(style.instruction, context));
  if (context.glossary && !trim(*context.glossary).empty()) {
    parts.push_back("术语表（必须遵守）：\n" + *context.glossary);
  }
  if (context.app_name) parts.push_back("这段文本来自应用：" + *context.app_name);
  if (style.explain) parts.emplace_back(kExplainInstruction);

  std::string system;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) system += "\n\n";
    system += parts[i];
  }

  std::string user;
  for (const auto& [source, target] : style.few_shot) {
    user += "原文：";
    user += source;
    user += "\n译文：";
    user += target;
    user += "\n\n";
  }
  user.append(text);

  ChatRequest request;
  request.system_prompt = std::move(system);
  request.user_text = std::move(user);
  request.temperature = style.temperature;
  request.max_tokens = kMaxOutputTokens;
  request.json_output = false;
  return request;
}

}  // namespace kivo::core
