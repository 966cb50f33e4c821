#pragma once
// The built-in provider catalogue, the price and context-window tables, and
// the token estimate used when a provider reports no usage. Constant data and
// pure functions only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::core {

// Request and stream format of a provider.
enum class WireKind : std::uint8_t {
  OpenAiCompatible = 0,
  Anthropic = 1,
  Gemini = 2,
  AzureOpenAi = 3,
};

// The header that carries the API key.
enum class AuthStyle : std::uint8_t {
  Bearer = 0,       // authorization: Bearer {key}
  XApiKey = 1,      // x-api-key: {key}
  XGoogApiKey = 2,  // x-goog-api-key: {key}
  ApiKey = 3,       // api-key: {key}
};

// Whether a key is required and where the base URL comes from.
enum class KeyPolicy : std::uint8_t {
  Required = 0,        // an API key must be stored
  Local = 1,           // a server on the loopback host; no key needed
  CustomEndpoint = 2,  // base URL is the settings' customBaseUrl
  Azure = 3,           // base URL is the user's resource endpoint; model is the deployment
};

// One row of the catalogue. All texts point at static storage.
struct BuiltinProvider {
  std::string_view id;
  std::string_view label;
  std::string_view default_base_url;  // may be empty
  std::string_view default_model;     // may be empty
  std::span<const std::string_view> suggested_models;
  std::string_view keys_url;                       // may be empty
  std::span<const std::string_view> key_prefixes;  // reference data only
  WireKind wire;
  AuthStyle auth;
  KeyPolicy key_policy;
};

// The twelve rows in catalogue order.
std::span<const BuiltinProvider> builtin_providers() noexcept;

// The row whose id equals `id` byte for byte, or nullptr.
const BuiltinProvider* find_builtin_provider(std::string_view id) noexcept;

// Header name of an authentication style, lower case ("authorization", ...).
std::string_view auth_header_name(AuthStyle auth) noexcept;
// Header value for a key: "Bearer {key}" for Bearer, the key itself otherwise.
std::string auth_header_value(AuthStyle auth, std::string_view key);

// The three flags the pages derive from a key policy.
constexpr bool requires_key(KeyPolicy p) noexcept { return p != KeyPolicy::Local; }
constexpr bool requires_base_url(KeyPolicy p) noexcept {
  return p == KeyPolicy::CustomEndpoint || p == KeyPolicy::Azure;
}
constexpr bool is_local(KeyPolicy p) noexcept { return p == KeyPolicy::Local; }

// One row of the price table (US dollars per million tokens).
struct PriceEntry {
  std::string_view provider_id;   // "*" would match any provider
  std::string_view model_prefix;  // empty matches every model
  double input_usd_per_million;
  double output_usd_per_million;
};

std::span<const PriceEntry> price_table() noexcept;

// The price row for a provider and model: the longest matching prefix wins,
// the later row on a tie. None means the call has no known cost (not zero).
std::optional<PriceEntry> lookup_price(std::string_view provider_id, std::string_view model);

// Cost of one call in US dollars under a price row.
double call_cost_usd(const PriceEntry& price, std::uint32_t input_tokens,
                     std::uint32_t output_tokens) noexcept;

// One row of the context-window table; prefixes are lower case.
struct ContextWindowEntry {
  std::string_view model_prefix;
  std::uint64_t tokens;
};

std::span<const ContextWindowEntry> context_window_table() noexcept;

inline constexpr std::uint64_t kDefaultContextWindow = 8192;

// Context window of a model, by the first matching prefix of its trimmed,
// lower-cased name; 8192 when none matches.
std::uint64_t context_window_for_model(std::string_view model);

// Token counts of one call.
struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool estimated = false;  // set only when a count had to be estimated

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Rough token count: one per CJK/kana/Hangul character, a quarter per other
// character, rounded up.
std::uint32_t estimate_tokens(std::string_view text);

// Completes a usage record: zero counts are replaced by estimates of the sent
// and received texts and the record is marked estimated.
TokenUsage fill_missing_usage(TokenUsage reported, std::string_view sent,
                              std::string_view received);

}  // namespace kivo::core
