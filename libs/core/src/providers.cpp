#include "kivo/core/providers.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

using std::string_view;

constexpr std::array<string_view, 3> kOpenAiModels = {"gpt-4o-mini", "gpt-4o", "gpt-4.1-mini"};
constexpr std::array<string_view, 2> kAnthropicModels = {"claude-3-5-haiku-latest",
                                                         "claude-3-5-sonnet-latest"};
constexpr std::array<string_view, 3> kGeminiModels = {"gemini-2.0-flash", "gemini-2.5-flash",
                                                      "gemini-2.5-pro"};
constexpr std::array<string_view, 2> kDeepSeekModels = {"deepseek-chat", "deepseek-reasoner"};
constexpr std::array<string_view, 3> kQwenModels = {"qwen-plus", "qwen-turbo", "qwen-max"};
constexpr std::array<string_view, 2> kZhipuModels = {"glm-4-flash", "glm-4-plus"};
constexpr std::array<string_view, 2> kMoonshotModels = {"moonshot-v1-8k", "moonshot-v1-32k"};
constexpr std::array<string_view, 3> kOpenRouterModels = {
    "openai/gpt-4o-mini", "anthropic/claude-3.5-haiku", "google/gemini-2.0-flash-001"};

// Key prefixes are reference data: no operation reads them.
constexpr std::array<string_view, 3> kOpenAiKeyPrefixes = {"sk-proj-", "sk-svcacct-", "sk-"};
constexpr std::array<string_view, 1> kAnthropicKeyPrefixes = {"sk-ant-"};
constexpr std::array<string_view, 1> kGeminiKeyPrefixes = {"AIza"};
constexpr std::array<string_view, 1> kSecretKeyPrefix = {"sk-"};
constexpr std::array<string_view, 1> kOpenRouterKeyPrefixes = {"sk-or-"};

constexpr std::span<const string_view> kNone{};

constexpr std::array<BuiltinProvider, 12> kProviders = {{
    {"openai", "OpenAI", "https://api.openai.com/v1", "gpt-4o-mini", kOpenAiModels,
     "https://platform.openai.com/api-keys", kOpenAiKeyPrefixes, WireKind::OpenAiCompatible,
     AuthStyle::Bearer, KeyPolicy::Required},
    {"azure", "Azure OpenAI", "", "", kNone,
     "https://portal.azure.com/#view/Microsoft_Azure_ProjectOxford/CognitiveServicesHub/~/OpenAI",
     kNone, WireKind::AzureOpenAi, AuthStyle::ApiKey, KeyPolicy::Azure},
    {"anthropic", "Anthropic", "https://api.anthropic.com/v1", "claude-3-5-haiku-latest",
     kAnthropicModels, "https://console.anthropic.com/settings/keys", kAnthropicKeyPrefixes,
     WireKind::Anthropic, AuthStyle::XApiKey, KeyPolicy::Required},
    {"gemini", "Google Gemini", "https://generativelanguage.googleapis.com/v1beta",
     "gemini-2.0-flash", kGeminiModels, "https://aistudio.google.com/apikey", kGeminiKeyPrefixes,
     WireKind::Gemini, AuthStyle::XGoogApiKey, KeyPolicy::Required},
    {"deepseek", "DeepSeek", "https://api.deepseek.com/v1", "deepseek-chat", kDeepSeekModels,
     "https://platform.deepseek.com/api_keys", kSecretKeyPrefix, WireKind::OpenAiCompatible,
     AuthStyle::Bearer, KeyPolicy::Required},
    {"qwen", "通义千问", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-plus",
     kQwenModels, "https://bailian.console.aliyun.com/?apiKey=1", kSecretKeyPrefix,
     WireKind::OpenAiCompatible, AuthStyle::Bearer, KeyPolicy::Required},
    {"zhipu", "智谱 GLM", "https://open.bigmodel.cn/api/paas/v4", "glm-4-flash", kZhipuModels,
     "https://open.bigmodel.cn/usercenter/apikeys", kNone, WireKind::OpenAiCompatible,
     AuthStyle::Bearer, KeyPolicy::Required},
    {"moonshot", "Moonshot / Kimi", "https://api.moonshot.cn/v1", "moonshot-v1-8k", kMoonshotModels,
     "https://platform.moonshot.cn/console/api-keys", kSecretKeyPrefix, WireKind::OpenAiCompatible,
     AuthStyle::Bearer, KeyPolicy::Required},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "openai/gpt-4o-mini",
     kOpenRouterModels, "https://openrouter.ai/keys", kOpenRouterKeyPrefixes,
     WireKind::OpenAiCompatible, AuthStyle::Bearer, KeyPolicy::Required},
    {"ollama", "Ollama（本机）", "http://127.0.0.1:11434/v1", "", kNone,
     "https://ollama.com/download", kNone, WireKind::OpenAiCompatible, AuthStyle::Bearer,
     KeyPolicy::Local},
    {"lmstudio", "LM Studio（本机）", "http://127.0.0.1:1234/v1", "", kNone, "https://lmstudio.ai/",
     kNone, WireKind::OpenAiCompatible, AuthStyle::Bearer, KeyPolicy::Local},
    {"custom", "自定义端点", "", "", kNone, "", kNone, WireKind::OpenAiCompatible,
     AuthStyle::Bearer, KeyPolicy::CustomEndpoint},
}};

constexpr std::array<PriceEntry, 8> kPrices = {{
    {"openai", "gpt-4o-mini", 0.15, 0.6},
    {"openai", "gpt-4o", 2.5, 10.0},
    {"anthropic", "claude-3-5-haiku", 0.8, 4.0},
    {"anthropic", "claude-3-5-sonnet", 3.0, 15.0},
    {"gemini", "gemini-2.0-flash", 0.1, 0.4},
    {"deepseek", "deepseek-chat", 0.27, 1.1},
    {"ollama", "", 0.0, 0.0},
    {"lmstudio", "", 0.0, 0.0},
}};

// First match wins, so longer prefixes stand before the shorter ones they extend.
constexpr std::array<ContextWindowEntry, 20> kContextWindows = {{
    {"gpt-3.5", 16385}, {"gpt-4o", 128000},   {"gpt-4.1", 128000}, {"gpt-4-turbo", 128000},
    {"gpt-4", 8192},    {"o1", 200000},       {"o3", 200000},      {"o4", 200000},
    {"claude", 200000}, {"gemini", 1000000},  {"deepseek", 64000}, {"qwen", 32000},
    {"glm", 128000},    {"moonshot", 128000}, {"kimi", 128000},    {"yi-", 16000},
    {"llama", 8192},    {"mistral", 8192},    {"phi", 8192},       {"gemma", 8192},
}};

}  // namespace

std::span<const BuiltinProvider> builtin_providers() noexcept { return kProviders; }

const BuiltinProvider* find_builtin_provider(std::string_view id) noexcept {
  for (const auto& p : kProviders) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::string_view auth_header_name(AuthStyle auth) noexcept {
  switch (auth) {
    case AuthStyle::Bearer:
      return "authorization";
    case AuthStyle::XApiKey:
      return "x-api-key";
    case AuthStyle::XGoogApiKey:
      return "x-goog-api-key";
    case AuthStyle::ApiKey:
      return "api-key";
  }
  return "authorization";
}

std::string auth_header_value(AuthStyle auth, std::string_view key) {
  if (auth == AuthStyle::Bearer) return "Bearer " + std::string(key);
  return std::string(key);
}

std::span<const PriceEntry> price_table() noexcept { return kPrices; }

std::optional<PriceEntry> lookup_price(std::string_view provider_id, std::string_view model) {
  const PriceEntry* best = nullptr;
  for (const auto& row : kPrices) {
    const bool provider_matches = row.provider_id == provider_id || row.provider_id == "*";
    if (!provider_matches || !model.starts_with(row.model_prefix)) continue;
    // ">=" lets the later row win a tie.
    if (best == nullptr || row.model_prefix.size() >= best->model_prefix.size()) best = &row;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

double call_cost_usd(const PriceEntry& price, std::uint32_t input_tokens,
                     std::uint32_t output_tokens) noexcept {
  return static_cast<double>(input_tokens) * price.input_usd_per_million / 1'000'000.0 +
         static_cast<double>(output_tokens) * price.output_usd_per_million / 1'000'000.0;
}

std::span<const ContextWindowEntry> context_window_table() noexcept { return kContextWindows; }

std::uint64_t context_window_for_model(std::string_view model) {
  const std::string name = to_lower(trim(model));
  if (name.empty()) return kDefaultContextWindow;
  for (const auto& row : kContextWindows) {
    if (std::string_view(name).starts_with(row.model_prefix)) return row.tokens;
  }
  return kDefaultContextWindow;
}

std::uint32_t estimate_tokens(std::string_view text) {
  std::uint64_t wide = 0;
  std::uint64_t narrow = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_cjk_wide(decode_utf8_at(text, pos))) {
      ++wide;
    } else {
      ++narrow;
    }
  }
  const double estimate = std::ceil(static_cast<double>(wide) + 0.25 * static_cast<double>(narrow));
  if (!(estimate > 0.0)) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (estimate >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::uint32_t>(estimate);
}

TokenUsage fill_missing_usage(TokenUsage reported, std::string_view sent,
                              std::string_view received) {
  if (reported.input_tokens != 0 && reported.output_tokens != 0 && !reported.estimated) {
    return reported;
  }
  TokenUsage filled;
  filled.input_tokens = reported.input_tokens != 0 ? reported.input_tokens : estimate_tokens(sent);
  filled.output_tokens =
      reported.output_tokens != 0 ? reported.output_tokens : estimate_tokens(received);
  filled.estimated = true;
  return filled;
}

}  // namespace kivo::core
