/*
 * Pins the exact JSON text written for glossaries, pick statistics, bundles and provider lists,
 * along with the helpers that split and rank statistics keys. The file writers append to a
 * json::Writer passed in by the test, and its layout decides the whitespace. The response
 * functions return compact text, or pass on the error they were given. Most expectations compare
 * whole strings, so reordering a member or changing its indentation fails here even where the JSON
 * would still mean the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {
namespace {

Glossary sample_glossary() {
  return Glossary{"g1", "Tech", "en", "", {{"API", "接口"}, {"a\"b", "c\\d"}}};
}

TEST(GlossariesWrite, PrettyFileLayout) {
  json::Writer w(json::Layout::pretty);
  // The second glossary has no entries, which must give "entries": [] on one line, and its empty
  // languages are still written as "" instead of being left out.
  const std::vector<Glossary> lists = {sample_glossary(), Glossary{"g2", "Empty", "", "", {}}};
  write_glossaries_json(lists, w);
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"lists\": [\n"
            "    {\n"
            "      \"id\": \"g1\",\n"
            "      \"name\": \"Tech\",\n"
            "      \"sourceLang\": \"en\",\n"
            "      \"targetLang\": \"\",\n"
            "      \"entries\": [\n"
            "        {\n"
            "          \"source\": \"API\",\n"
            "          \"target\": \"接口\"\n"
            "        },\n"
            "        {\n"
            "          \"source\": \"a\\\"b\",\n"
            "          \"target\": \"c\\\\d\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"g2\",\n"
            "      \"name\": \"Empty\",\n"
            "      \"sourceLang\": \"\",\n"
            "      \"targetLang\": \"\",\n"
            "      \"entries\": []\n"
            "    }\n"
            "  ]\n"
            "}");

  // With nothing to list, the brackets stay together on the key's line, while the surrounding
  // object is still spread over lines.
  json::Writer none(json::Layout::pretty);
  write_glossaries_json({}, none);
  EXPECT_EQ(none.str(), "{\n  \"lists\": []\n}");
}

TEST(StatsWrite, PrettyFileLayoutInKeyOrder) {
  Stats stats;
  // The keys are given in reverse, yet anthropic must come out before openai. 4294967295 is the
  // largest 32-bit unsigned value, so a detour through a signed 32-bit number would show up as -1.
  stats.compare_picks = {{"openai:gpt-4o", 2}, {"anthropic:claude", 4294967295u}};
  json::Writer w(json::Layout::pretty);
  write_stats_json(stats, w);
  EXPECT_EQ(w.str(),
            "{\n  \"comparePicks\": {\n    \"anthropic:claude\": 4294967295,\n"
            "    \"openai:gpt-4o\": 2\n  }\n}");
  json::Writer empty(json::Layout::pretty);
  write_stats_json(Stats{}, empty);
  EXPECT_EQ(empty.str(), "{\n  \"comparePicks\": {}\n}");
}

// The bundle nests the settings and the glossaries one level deeper than their own files.
TEST(BundleWrite, NestedRecordsAreIndentedOneLevelDeeper) {
  // The expected text below spells out version 1 and 0.1.21, so raising kBundleVersion or
  // kAppVersion means updating it too.
  Bundle bundle{
      kBundleVersion, std::string(kAppVersion), default_settings(), {{sample_glossary()}}};
  json::Writer w(json::Layout::pretty);
  write_bundle_json(bundle, w);
  const std::string text = w.str();

  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"appVersion\": \"0.1.21\",\n  \"settings\": {\n"
                       "    \"providerId\": \"openai\",\n",
                       0),
            0u);
  EXPECT_NE(text.find("    \"sceneModels\": {\n      \"selection\": null,\n"), std::string::npos);
  // One string spans the end of the settings and the start of the glossaries, which proves that no
  // other member lies between them.
  EXPECT_NE(text.find("    \"historyRetentionDays\": 90\n  },\n  \"glossaries\": {\n"
                      "    \"lists\": [\n      {\n        \"id\": \"g1\",\n"),
            std::string::npos);
  // The brackets close from the inside out: the glossary at six spaces, its list at four, the
  // glossaries record at two and the bundle at none, with no line feed after it.
  const std::string tail = "      }\n    ]\n  }\n}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(RepliesWrite, CompactArraysAndErrorsUnchanged) {
  auto glossaries = write_glossaries_response(std::vector<Glossary>{sample_glossary()});
  ASSERT_TRUE(glossaries.ok());
  EXPECT_EQ(*glossaries,
            R"([{"id":"g1","name":"Tech","sourceLang":"en","targetLang":"",)"
            R"("entries":[{"source":"API","target":"接口"},{"source":"a\"b","target":"c\\d"}]}])");

  // Provider and model are separate members here, so the colon in llama3:8b needs no special care.
  auto picks = write_compare_picks_response(
      std::vector<ComparePickCount>{{"ollama", "llama3:8b", 3}, {"openai", "gpt-4o", 1}});
  ASSERT_TRUE(picks.ok());
  EXPECT_EQ(*picks, R"([{"providerId":"ollama","model":"llama3:8b","count":3},)"
                    R"({"providerId":"openai","model":"gpt-4o","count":1}])");
  auto none = write_compare_picks_response(std::vector<ComparePickCount>{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "[]");

  using GlossaryList = kivo::Result<std::vector<Glossary>, std::string>;
  // The message comes back as the bare error text, neither quoted nor wrapped in JSON.
  auto err = write_glossaries_response(GlossaryList(kivo::unexpected(std::string("找不到术语表"))));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "找不到术语表");
}

TEST(ProviderInfoWrite, FlagsFollowTheKeyPolicy) {
  std::vector<ProviderInfo> infos;
  // For the built-in rows only the success of the reply is checked; its text is pinned further
  // down with one hand-made provider.
  for (const auto& row : core::builtin_providers()) infos.push_back(provider_info(row));
  ASSERT_FALSE(infos.empty());
  auto reply = write_provider_catalog_response(infos);
  ASSERT_TRUE(reply.ok());

  for (const auto& row : core::builtin_providers()) {
    const ProviderInfo info = provider_info(row);
    EXPECT_EQ(info.id, row.id);
    EXPECT_EQ(info.suggested_models.size(), row.suggested_models.size());
    // There is no default branch, so a new key policy needs a case of its own here before its
    // flags are checked.
    switch (row.key_policy) {
      case core::KeyPolicy::Local:
        EXPECT_TRUE(!info.requires_key && !info.requires_base_url && info.local) << info.id;
        break;
      // Both policies need a key as well as an address from the user, so they share one
      // expectation.
      case core::KeyPolicy::CustomEndpoint:
      case core::KeyPolicy::Azure:
        EXPECT_TRUE(info.requires_key && info.requires_base_url && !info.local) << info.id;
        break;
      case core::KeyPolicy::Required:
        EXPECT_TRUE(info.requires_key && !info.requires_base_url && !info.local) << info.id;
        break;
    }
  }

  // The three closing flags are written as requiresKey, requiresBaseUrl and local, in that order.
  ProviderInfo local{"ollama", "Ollama", "llama3", {"llama3", "qwen2"}, "", false, false, true};
  auto one = write_provider_catalog_response(std::vector<ProviderInfo>{local});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, R"([{"id":"ollama","label":"Ollama","defaultModel":"llama3",)"
                  R"("suggestedModels":["llama3","qwen2"],"keysUrl":"","requiresKey":false,)"
                  R"("requiresBaseUrl":false,"local":true}])");
}

// Model names may contain colons themselves: ollama:llama3:8b must give ollama and llama3:8b,
// where a split at the last colon would give ollama:llama3 and 8b.
TEST(SplitStatsKey, FirstColonSplitsAndEmptySidesFail) {
  using Pair = std::pair<std::string, std::string>;
  const std::vector<std::pair<std::string, std::optional<Pair>>> cases = {
      {"ollama:llama3:8b", Pair{"ollama", "llama3:8b"}},
      {"openai:gpt-4o", Pair{"openai", "gpt-4o"}},
      {"a:b", Pair{"a", "b"}},
      {"openai", std::nullopt},
      {":gpt-4o", std::nullopt},
      {"openai:", std::nullopt},
      {":", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(split_stats_key(key), want) << key;
}

TEST(ComparePicksSnapshot, MostPickedFirstTiesByKeyAndUnsplittableKeysLeftOut) {
  Stats stats;
  // "d" has no colon and "e:" has no model, so both drop out, although "d" has the highest count,
  // 9. That leaves c:z first with 5, then five keys tied at 3 in key order.
  stats.compare_picks = {{"b:y", 3}, {"a:x", 3},  {"c:z", 5}, {"d", 9},
                         {"e:", 1},  {"a:xa", 3}, {"é:x", 3}, {"z:x", 3}};
  // Byte order: a key before its extensions, ASCII before the bytes of non-ASCII letters.
  const std::vector<ComparePickCount> want = {{"c", "z", 5}, {"a", "x", 3}, {"a", "xa", 3},
                                              {"b", "y", 3}, {"z", "x", 3}, {"é", "x", 3}};
  EXPECT_EQ(compare_picks_snapshot(stats), want);
  // Leaving a key out of the snapshot must not delete it from the statistics, so all eight are
  // still there.
  EXPECT_EQ(stats.compare_picks.size(), 8u);
  EXPECT_TRUE(compare_picks_snapshot(Stats{}).empty());
}

TEST(ObjectMembersWrite, CostAndEndpointChanges) {
  // JSON has no NaN or infinity, so these are written as null, just like a missing cost. Whole
  // numbers keep their ".0", and 0.000125 stays in plain decimals instead of 1.25e-4.
  const struct {
    std::optional<double> cost;
    const char* text;
  } costs[] = {
      {std::nullopt, R"({"id":1,"costUsd":null})"},
      {std::nan(""), R"({"id":1,"costUsd":null})"},
      {std::numeric_limits<double>::infinity(), R"({"id":1,"costUsd":null})"},
      {-std::numeric_limits<double>::infinity(), R"({"id":1,"costUsd":null})"},
      {0.0, R"({"id":1,"costUsd":0.0})"},
      {0.000125, R"({"id":1,"costUsd":0.000125})"},
      {2.0, R"({"id":1,"costUsd":2.0})"},
  };
  for (const auto& c : costs) {
    json::Writer w(json::Layout::compact);
    // The caller opens and closes the object, as write_cost_usd adds just one member. The id
    // before it makes the writer put a comma in between.
    w.begin_object().key("id").u64(1);
    write_cost_usd(w, c.cost);
    w.end_object();
    EXPECT_EQ(w.str(), c.text);
  }

  // As the first member, the cost must not be preceded by a comma.
  json::Writer first(json::Layout::compact);
  first.begin_object();
  write_cost_usd(first, 1.5);
  first.end_object();
  EXPECT_EQ(first.str(), R"({"costUsd":1.5})");

  json::Writer w(json::Layout::compact);
  w.begin_object();
  // An empty list of changes still writes its key, with [] as the value.
  write_endpoint_changes(w, {});
  // Each change becomes a two-element array, and an empty address stays "" instead of turning into
  // null.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"custom", "https://example.test/v1"}, {"ollama", ""}};
  w.key("next");
  w.begin_object();
  write_endpoint_changes(w, changes);
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.str(), R"({"endpointChanges":[],"next":{"endpointChanges":)"
                     R"([["custom","https://example.test/v1"],["ollama",""]]}})");
}

}  // namespace
}  // namespace kivo::desktop
