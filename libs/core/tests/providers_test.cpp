/*
 * Pins the provider catalogue and the lookups built around it: keys and headers, prices, context
 * windows and token estimates. The catalogue is compared row by row in a fixed order, then its
 * URLs are checked by shape. Prices are found by provider and model prefix, while context windows
 * depend on the model name alone. Token estimates fill in counts that a provider did not report.
 * Several checks fix table sizes, so adding a row means updating the expectations here.
 */
#include "kivo/core/providers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::core {
namespace {

// Copies the views into owned strings so that lists compare by content and order. The braces
// select the iterator-pair constructor, because span iterators cannot turn into strings.
std::vector<std::string> texts(std::span<const std::string_view> list) {
  return {list.begin(), list.end()};
}

TEST(BuiltinProviders, CatalogueRowsInOrder) {
  struct Row {
    std::string_view id, label;
    WireKind wire;
    AuthStyle auth;
    KeyPolicy policy;
    std::string_view default_model;
    std::vector<std::string> suggested;
  };
  using W = WireKind;
  using A = AuthStyle;
  using K = KeyPolicy;
  // Rows are matched by index, so their order is part of the expectation. The four rows with an
  // empty default model (azure, ollama, lmstudio and custom) also have no suggestions.
  const std::vector<Row> rows = {
      {"openai",
       "OpenAI",
       W::OpenAiCompatible,
       A::Bearer,
       K::Required,
       "gpt-4o-mini",
       {"gpt-4o-mini", "gpt-4o", "gpt-4.1-mini"}},
      {"azure", "Azure OpenAI", W::AzureOpenAi, A::ApiKey, K::Azure, "", {}},
      {"anthropic",
       "Anthropic",
       W::Anthropic,
       A::XApiKey,
       K::Required,
       "claude-3-5-haiku-latest",
       {"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest"}},
      {"gemini",
       "Google Gemini",
       W::Gemini,
       A::XGoogApiKey,
       K::Required,
       "gemini-2.0-flash",
       {"gemini-2.0-flash", "gemini-2.5-flash", "gemini-2.5-pro"}},
      {"deepseek",
       "DeepSeek",
       W::OpenAiCompatible,
       A::Bearer,
       K::Required,
       "deepseek-chat",
       {"deepseek-chat", "deepseek-reasoner"}},
      {"qwen",
       "通义千问",
       W::OpenAiCompatible,
       A::Bearer,
       K::Required,
       "qwen-plus",
       {"qwen-plus", "qwen-turbo", "qwen-max"}},
      {"zhipu",
       "智谱 GLM",
       W::OpenAiCompatible,
       A::Bearer,
       K::Required,
       "glm-4-flash",
       {"glm-4-flash", "glm-4-plus"}},
      {"moonshot",
       "Moonshot / Kimi",
       W::OpenAiCompatible,
       A::Bearer,
       K::Required,
       "moonshot-v1-8k",
       {"moonshot-v1-8k", "moonshot-v1-32k"}},
      {"openrouter",
       "OpenRouter",
       W::OpenAiCompatible,
       A::Bearer,
       K::Required,
       "openai/gpt-4o-mini",
       {"openai/gpt-4o-mini", "anthropic/claude-3.5-haiku", "google/gemini-2.0-flash-001"}},
      {"ollama", "Ollama（本机）", W::OpenAiCompatible, A::Bearer, K::Local, "", {}},
      {"lmstudio", "LM Studio（本机）", W::OpenAiCompatible, A::Bearer, K::Local, "", {}},
      {"custom", "自定义端点", W::OpenAiCompatible, A::Bearer, K::CustomEndpoint, "", {}},
  };
  const auto catalogue = builtin_providers();
  // This must stop the test on a mismatch, since the loop below indexes the catalogue by the
  // expected row count.
  ASSERT_EQ(catalogue.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& p = catalogue[i];
    const auto& r = rows[i];
    SCOPED_TRACE(std::string(r.id));
    EXPECT_EQ(p.id, r.id);
    EXPECT_EQ(p.label, r.label);
    EXPECT_EQ(p.wire, r.wire);
    EXPECT_EQ(p.auth, r.auth);
    EXPECT_EQ(p.key_policy, r.policy);
    EXPECT_EQ(p.default_model, r.default_model);
    EXPECT_EQ(texts(p.suggested_models), r.suggested);
  }
}

TEST(BuiltinProviders, EndpointsHaveTheirFixedPathsAndSchemes) {
  struct Endpoint {
    std::string_view id;
    std::string_view base_suffix;  // empty: no default base
    std::string_view keys_suffix;  // empty: no key page
    std::size_t key_prefix_count;
  };
  const std::vector<Endpoint> endpoints = {
      {"openai", "/v1", "/api-keys", 3},
      {"azure", "", "/#view/Microsoft_Azure_ProjectOxford/CognitiveServicesHub/~/OpenAI", 0},
      {"anthropic", "/v1", "/settings/keys", 1},
      {"gemini", "/v1beta", "/apikey", 1},
      {"deepseek", "/v1", "/api_keys", 1},
      {"qwen", "/compatible-mode/v1", "/?apiKey=1", 1},
      {"zhipu", "/api/paas/v4", "/usercenter/apikeys", 0},
      {"moonshot", "/v1", "/console/api-keys", 1},
      {"openrouter", "/api/v1", "/keys", 1},
      {"ollama", ":11434/v1", "/download", 0},
      {"lmstudio", ":1234/v1", "/", 0},
      {"custom", "", "", 0},
  };
  for (const auto& e : endpoints) {
    SCOPED_TRACE(std::string(e.id));
    const BuiltinProvider* p = find_builtin_provider(e.id);
    // Stops before the pointer is used, as an unknown id gives null.
    ASSERT_NE(p, nullptr);
    if (e.base_suffix.empty()) {
      EXPECT_TRUE(p->default_base_url.empty());
    } else {
      EXPECT_TRUE(p->default_base_url.ends_with(e.base_suffix)) << p->default_base_url;
      EXPECT_FALSE(p->default_base_url.ends_with("/"));
      const auto host_part = p->default_base_url.substr(0, p->default_base_url.find('/', 8));
      if (is_local(p->key_policy)) {
        // Local servers are plain HTTP on the loopback host.
        EXPECT_TRUE(p->default_base_url.starts_with("http://127.0.0.1:"));
      } else {
        EXPECT_TRUE(p->default_base_url.starts_with("https://"));
        // The search again skips the scheme, whose own colon sits at position 5. A colon found
        // after that would introduce a port.
        EXPECT_EQ(host_part.find(':', 8), std::string_view::npos) << "no port on vendor hosts";
      }
    }
    if (e.keys_suffix.empty()) {
      EXPECT_TRUE(p->keys_url.empty());
    } else {
      EXPECT_TRUE(p->keys_url.starts_with("https://")) << p->keys_url;
      EXPECT_TRUE(p->keys_url.ends_with(e.keys_suffix)) << p->keys_url;
    }
    // Only the number of prefixes is checked for each provider; the exact strings follow for
    // openai and gemini, where list order counts too.
    EXPECT_EQ(p->key_prefixes.size(), e.key_prefix_count);
  }
  // Key prefixes keep the documented shapes.
  EXPECT_EQ(texts(find_builtin_provider("openai")->key_prefixes),
            (std::vector<std::string>{"sk-proj-", "sk-svcacct-", "sk-"}));
  EXPECT_EQ(texts(find_builtin_provider("gemini")->key_prefixes), std::vector<std::string>{"AIza"});
}

TEST(BuiltinProviders, FindIsExactAndPolicyFlagsFollowTheKeyPolicy) {
  // Addresses are compared, so the lookup has to return the catalogue's own entry, not a copy, and
  // separate calls must expose the same storage.
  EXPECT_EQ(find_builtin_provider("custom"), &builtin_providers()[11]);
  EXPECT_EQ(find_builtin_provider("openai"), &builtin_providers()[0]);
  // Lookup neither folds case nor trims, and "open" shows that a mere prefix of an id does not
  // match.
  for (std::string_view miss : {"OPENAI", "OpenAI", " openai", "openai ", "", "open"}) {
    EXPECT_EQ(find_builtin_provider(miss), nullptr) << miss;
  }
  // The explicit length 7 keeps the trailing NUL in the string. A lookup that compared C strings
  // would stop at it and wrongly find openai.
  const std::string with_nul("openai\0", 7);
  EXPECT_EQ(find_builtin_provider(with_nul), nullptr);

  EXPECT_TRUE(requires_key(KeyPolicy::Required));
  EXPECT_FALSE(requires_key(KeyPolicy::Local));
  // Azure needs both a key and a base URL, whereas a local server needs neither.
  EXPECT_TRUE(requires_key(KeyPolicy::Azure));
  EXPECT_TRUE(requires_base_url(KeyPolicy::CustomEndpoint));
  EXPECT_TRUE(requires_base_url(KeyPolicy::Azure));
  EXPECT_FALSE(requires_base_url(KeyPolicy::Local));
  EXPECT_TRUE(is_local(KeyPolicy::Local));
  EXPECT_FALSE(is_local(KeyPolicy::CustomEndpoint));

  EXPECT_EQ(auth_header_name(AuthStyle::Bearer), "authorization");
  // Bearer puts its scheme word before the key; ApiKey, checked below, sends the key unchanged.
  EXPECT_EQ(auth_header_value(AuthStyle::Bearer, "k1"), "Bearer k1");
  EXPECT_EQ(auth_header_name(AuthStyle::XApiKey), "x-api-key");
  EXPECT_EQ(auth_header_name(AuthStyle::XGoogApiKey), "x-goog-api-key");
  EXPECT_EQ(auth_header_name(AuthStyle::ApiKey), "api-key");
  EXPECT_EQ(auth_header_value(AuthStyle::ApiKey, "k2"), "k2");
}

// An empty result means the price is unknown, which differs from a known price of zero as for the
// local servers.
TEST(LookupPrice, LongestPrefixOfTheSameProvider) {
  struct Case {
    std::string_view provider, model;
    std::optional<std::pair<double, double>> expected;
  };
  // "gpt-4o-mini-2024-07-18" starts with both "gpt-4o" and "gpt-4o-mini"; the longer prefix wins
  // and gives 0.15 and 0.6, not 2.5 and 10. Model and provider are matched without folding case or
  // trimming. The local providers answer for whatever model is given here, even an empty one,
  // while "*" as a provider is no wildcard.
  const std::vector<Case> cases = {
      {"openai", "gpt-4o-mini", std::pair{0.15, 0.6}},
      {"openai", "gpt-4o-mini-2024-07-18", std::pair{0.15, 0.6}},
      {"openai", "gpt-4o", std::pair{2.5, 10.0}},
      {"openai", "gpt-4o-2024-08-06", std::pair{2.5, 10.0}},
      {"openai", "GPT-4O-MINI", std::nullopt},
      {"openai", " gpt-4o", std::nullopt},
      {"openai", "gpt-4.1-mini", std::nullopt},
      {"openrouter", "openai/gpt-4o-mini", std::nullopt},
      {"ollama", "llama3.1", std::pair{0.0, 0.0}},
      {"ollama", "", std::pair{0.0, 0.0}},
      {"lmstudio", "anything", std::pair{0.0, 0.0}},
      {"anthropic", "claude-3-5-haiku-latest", std::pair{0.8, 4.0}},
      {"anthropic", "claude-3-5-sonnet-latest", std::pair{3.0, 15.0}},
      {"gemini", "gemini-2.0-flash-001", std::pair{0.1, 0.4}},
      {"deepseek", "deepseek-chat", std::pair{0.27, 1.1}},
      {"deepseek", "deepseek-reasoner", std::nullopt},
      {"*", "gpt-4o", std::nullopt},
      {"Openai", "gpt-4o", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " / " + std::string(c.model));
    const auto price = lookup_price(c.provider, c.model);
    // Both sides must agree on having a value before the block below reads the expected pair.
    ASSERT_EQ(price.has_value(), c.expected.has_value());
    if (price) {
      EXPECT_EQ(price->input_usd_per_million, c.expected->first);
      EXPECT_EQ(price->output_usd_per_million, c.expected->second);
      EXPECT_EQ(price->provider_id, c.provider);
    }
  }
  const auto mini = lookup_price("openai", "gpt-4o-mini");
  ASSERT_TRUE(mini);
  EXPECT_EQ(mini->model_prefix, "gpt-4o-mini");
  // One million input tokens at 0.15 per million plus half a million output tokens at 0.6 per
  // million gives 0.15 + 0.3. The comparison allows for floating-point rounding in the sum.
  EXPECT_DOUBLE_EQ(call_cost_usd(*mini, 1'000'000, 500'000), 0.15 + 0.3);
  EXPECT_EQ(call_cost_usd(*mini, 0, 0), 0.0);
  // The priced cases above yield eight different provider and price pairs, the same number as the
  // table has rows.
  EXPECT_EQ(price_table().size(), 8u);
}

TEST(ContextWindow, FirstMatchingPrefixOfTheTrimmedLowerName) {
  struct Case {
    std::string model;
    std::uint64_t tokens;
  };
  // "gpt-4-0613" and "gpt-4-turbo-preview" share a beginning but expect 8192 and 128000, so with
  // first-match order the narrower prefix must stand before the wider one. Matching starts at the
  // first character: "openai/gpt-4o-mini" misses the gpt-4o entry and gets 8192, as do unknown and
  // blank names. The trimmed blanks include Unicode ones such as U+3000, U+00A0 and U+2003.
  const std::vector<Case> cases = {
      {"  GPT-4O-MINI \t", 128000},
      {"gpt-4-0613", 8192},
      {"gpt-4-turbo-preview", 128000},
      {"gpt-4.1-nano", 128000},
      {"gpt-3.5-turbo", 16385},
      {"o1-mini", 200000},
      {"o3", 200000},
      {"o4-mini", 200000},
      {"claude-3-5-sonnet-latest", 200000},
      {"yi-large", 16000},
      {"yi", 8192},
      {"openai/gpt-4o-mini", 8192},
      {"moonshot-v1-8k", 128000},
      {"kimi-k2", 128000},
      {"gemini-2.5-pro", 1000000},
      {"deepseek-chat", 64000},
      {"qwen-max", 32000},
      {"glm-4-flash", 128000},
      {"llama3.1:8b", 8192},
      {"Mistral-7B", 8192},
      {"phi-3", 8192},
      {"gemma2", 8192},
      {"", 8192},
      {" \u3000\n", 8192},
      {"unknown-model", 8192},
      {"\u00a0Claude\u2003", 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(context_window_for_model(c.model), c.tokens);
  }
  // A new table row changes this count; its position also matters, because an earlier prefix can
  // hide it.
  EXPECT_EQ(context_window_table().size(), 20u);
}

TEST(EstimateTokens, WideCharactersCountOneNarrowAQuarter) {
  struct Case {
    std::string text;
    std::uint32_t tokens;
  };
  // Narrow characters add a quarter each and the total is rounded up. "hello world" has 11, so
  // 2.75 becomes 3. "汉字 hello" has two wide and six narrow ones, so 2 + 1.5 becomes 4. U+3039 and
  // U+3100 are narrow, giving 0.5 and then 1, where two wide characters would give 2.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 1},
      {"abcd", 1},
      {"abcde", 2},
      {"hello world", 3},
      {"汉字", 2},
      {"汉字 hello", 4},
      {"\n", 1},
      {"ひらがなカタカナ", 8},
      {"한국어", 3},
      {"\u3400\u4dbf", 2},          // Extension A edges
      {"\u3039\u3100", 1},          // just outside the kana block
      {"😀😀😀😀", 1},                  // emoji are narrow
      {"\xff\xff\xff\xff\xff", 2},  // each invalid byte counts as one narrow character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(estimate_tokens(c.text), c.tokens);
  }
}

TEST(FillMissingUsage, KeepsReportedCountsAndEstimatesTheRest) {
  struct Case {
    const char* what;
    TokenUsage reported;
    TokenUsage expected;
  };
  // Sent "abc" estimates 1, received "汉字汉字" estimates 4.
  const std::vector<Case> cases = {
      {"input missing", {0, 50, false}, {1, 50, true}},
      {"output missing", {120, 0, false}, {120, 4, true}},
      {"both missing", {0, 0, false}, {1, 4, true}},
      {"already estimated", {120, 40, true}, {120, 40, true}},
      {"complete report", {120, 40, false}, {120, 40, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fill_missing_usage(c.reported, "abc", "汉字汉字"), c.expected);
  }
  // Empty texts estimate to zero but the record is still marked.
  EXPECT_EQ(fill_missing_usage({}, "", ""), (TokenUsage{0, 0, true}));
}

}  // namespace
}  // namespace kivo::core
