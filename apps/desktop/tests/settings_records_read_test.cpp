/*
 * Checks the readers of the smaller records: glossaries, pick statistics and the export bundle
 * that wraps settings and glossaries. Tables give each input either an expected record or the
 * exact message, and text sources add a line and column to that message. The records differ in
 * strictness: glossaries and statistics may be empty, while a bundle must have all of its keys.
 * The last test writes each kind of record and reads it back, which ties the readers to the
 * writers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {
namespace {

// The result points into the caller's text and owns nothing, so it must not be kept after that
// text is gone.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string pretty_glossaries(const std::vector<Glossary>& lists) {
  json::Writer w(json::Layout::pretty);
  write_glossaries_json(lists, w);
  return w.take();
}

// A glossary read as the save command receives it (a value) and inside a glossaries file (text):
// both give `want`, or the value reader gives `error` and the file reader `error` + position.
TEST(GlossaryRead, FormsDefaultsAndMessages) {
  const struct {
    const char* glossary;
    // An empty optional marks a row that must fail; the error and column are read only then.
    std::optional<Glossary> want;
    std::string error;
    int column;  // within the file line {"lists": [<glossary>]}
  } cases[] = {
      {R"({"id": "g", "name": "N"})", Glossary{"g", "N", "", "", {}}, "", 0},
      {R"(["g", "N"])", Glossary{"g", "N", "", "", {}}, "", 0},
      {R"(["g", "N", "en", "zh", [["a", "b"]]])", Glossary{"g", "N", "en", "zh", {{"a", "b"}}}, "",
       0},
      {R"({"name": "N", "source_lang": "en", "target_lang": "ja", "id": "g",
          "entries": [{"source": "", "target": "", "note": [1]}], "color": "red"})",
       Glossary{"g", "N", "en", "ja", {{"", ""}}}, "", 0},
      {R"({})", std::nullopt, "missing field `id`", 13},
      {R"({"name": "N"})", std::nullopt, "missing field `id`", 24},
      {R"({"id": "g"})", std::nullopt, "missing field `name`", 22},
      {R"(["g"])", std::nullopt, "invalid length 1, expected struct Glossary with 5 elements", 16},
      {R"({"id": "g", "name": "N", "entries": [{"source": "s"}]})", std::nullopt,
       "missing field `target`", 63},
      {R"({"id": "g", "name": "N", "entries": [["s"]]})", std::nullopt,
       "invalid length 1, expected struct GlossaryEntry with 2 elements", 53},
      {R"({"id": "g", "name": "N", "sourceLang": null})", std::nullopt,
       "invalid type: null, expected a string", 54},
      {R"({"id": "g", "name": 7})", std::nullopt, "invalid type: integer `7`, expected a string",
       32},
      {R"("g")", std::nullopt, R"(invalid type: string "g", expected struct Glossary)", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glossary);
    const auto from_ipc = read_glossary_from_ipc(nlohmann::json::parse(c.glossary));
    // The wrapper puts 11 characters before the glossary, so its first character is at column 12.
    // The empty object therefore ends at column 13, which is where its missing id is reported, and
    // ["g"] ends at 16. Rows that fail must stay on one line for these columns to hold.
    const std::string file = std::string(R"({"lists": [)") + c.glossary + "]}";
    const auto from_file = read_glossaries_from_file(bytes_of(file));
    if (c.want) {
      ASSERT_TRUE(from_ipc.ok()) << from_ipc.error();
      EXPECT_EQ(*from_ipc, *c.want);
      ASSERT_TRUE(from_file.ok()) << from_file.error();
      EXPECT_EQ(from_file->lists, std::vector<Glossary>{*c.want});
    } else {
      ASSERT_FALSE(from_ipc.ok());
      EXPECT_EQ(from_ipc.error(), c.error);
      ASSERT_FALSE(from_file.ok());
      // Both paths must agree on the message itself; the file reader only appends where it
      // stopped.
      EXPECT_EQ(from_file.error(), c.error + " at line 1 column " + std::to_string(c.column));
    }
  }
}

TEST(GlossaryRead, OldLanguageKeysReadAndNewOnesWritten) {
  const auto r = read_glossaries_from_import(
      R"({"lists": [{"id": "g", "name": "N", "source_lang": "en", "target_lang": "zh-CN"}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->lists[0].source_lang, "en");
  EXPECT_EQ(r->lists[0].target_lang, "zh-CN");
  const std::string text = pretty_glossaries(r->lists);
  EXPECT_NE(text.find("\"sourceLang\": \"en\""), std::string::npos);
  EXPECT_NE(text.find("\"targetLang\": \"zh-CN\""), std::string::npos);
  // The underscore form is common to both old keys, so one search shows that neither of them is
  // written again.
  EXPECT_EQ(text.find("_lang"), std::string::npos);

  // Both spellings of one field are the field given twice.
  const auto twice_text = read_glossaries_from_import(
      R"({"lists": [{"id": "g", "name": "N", "sourceLang": "en", "source_lang": "en"}]})");
  ASSERT_FALSE(twice_text.ok());
  EXPECT_EQ(twice_text.error(), "duplicate field `sourceLang` at line 1 column 69");
  const auto twice_ipc = read_glossary_from_ipc(nlohmann::json::parse(
      R"({"id": "g", "name": "N", "target_lang": "en", "targetLang": "en"})"));
  ASSERT_FALSE(twice_ipc.ok());
  EXPECT_EQ(twice_ipc.error(), "duplicate field `targetLang`");
}

TEST(GlossariesRead, WholeFileShapes) {
  // A missing lists key means no glossaries, but an explicit null is an error. In the array form
  // the first element is the list itself, so one glossary needs two opening brackets before its
  // object. The unknown key version is skipped, while a second lists key is refused.
  const struct {
    const char* text;
    std::optional<std::size_t> lists;
    const char* error;
  } cases[] = {
      {"{}", 0, ""},
      {"[]", 0, ""},
      {R"([[{"id": "g", "name": "N"}]])", 1, ""},
      {R"({"lists": [], "version": 3})", 0, ""},
      {R"({"lists": [], "lists": []})", std::nullopt,
       "duplicate field `lists` at line 1 column 21"},
      {R"({"lists": null})", std::nullopt,
       "invalid type: null, expected a sequence at line 1 column 14"},
      {"5", std::nullopt,
       "invalid type: integer `5`, expected struct Glossaries at line 1 column 1"},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto r = read_glossaries_from_file(bytes_of(c.text));
    if (c.lists) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->lists.size(), *c.lists) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(StatsRead, PickMapRules) {
  // Repeats are treated differently at the two levels. Inside the map the later count wins, so a:x
  // given as 3 and then 4 reads as 4, while a repeated comparePicks key is an error. Counts must
  // be whole numbers from 0 to 4294967295; neither -1 nor 1.5 is rounded or clamped.
  const struct {
    const char* text;
    std::optional<std::map<std::string, std::uint32_t>> picks;
    const char* error;
  } cases[] = {
      {"{}", std::map<std::string, std::uint32_t>{}, ""},
      {R"({"comparePicks": {"b:y": 1, "a:x": 3, "a:x": 4, "d": 4294967295}})",
       std::map<std::string, std::uint32_t>{{"a:x", 4}, {"b:y", 1}, {"d", 4294967295u}}, ""},
      {R"([{"a:x": 2}])", std::map<std::string, std::uint32_t>{{"a:x", 2}}, ""},
      {R"({"comparePicks": {"a:x": -1}})", std::nullopt,
       "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {R"({"comparePicks": {"a:x": 1.5}})", std::nullopt,
       "invalid type: floating point `1.5`, expected u32 at line 1 column 28"},
      {R"({"comparePicks": {}, "comparePicks": {}})", std::nullopt,
       "duplicate field `comparePicks` at line 1 column 35"},
      {R"({"comparePicks": []})", std::nullopt,
       "invalid type: sequence, expected a map at line 1 column 17"},
  };
  for (const auto& c : cases) {
    const auto r = read_stats_from_file(c.text);
    if (c.picks) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->compare_picks, *c.picks) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(BundleRead, AllFourKeysRequired) {
  // Missing keys are reported at the closing brace, so {} gives column 2. A wrong value is
  // reported as soon as it is met, so a version of -1 is named before the other absent keys.
  // Errors inside the nested settings keep their position in the whole bundle, here column 60.
  // Unlike settings, a bundle does not accept a short or empty array.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"settings": {}, "glossaries": {}, "appVersion": "0.1.21"})",
       "missing field `version` at line 1 column 58"},
      {R"({"version": 1, "settings": {}, "glossaries": {}})",
       "missing field `appVersion` at line 1 column 48"},
      {R"({"version": 1, "appVersion": "x", "glossaries": {}})",
       "missing field `settings` at line 1 column 51"},
      {R"({"version": 1, "appVersion": "x", "settings": {}})",
       "missing field `glossaries` at line 1 column 49"},
      {R"([1, "x"])",
       "invalid length 2, expected struct Bundle with 4 elements at line 1 column 8"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"version": 1, "appVersion": "x", "settings": {"theme": null}, "glossaries": {}})",
       "invalid type: null, expected a string at line 1 column 60"},
      {"[]", "invalid length 0, expected struct Bundle with 4 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto r = read_bundle_from_import(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }

  // The version is read as given; which versions an import takes is the import's business.
  const auto r = read_bundle_from_import(
      R"({"version": 0, "appVersion": "", "settings": [], "glossaries": [], "extra": {}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, 0u);
  // An empty array is a valid settings record in which each field keeps its default, so being
  // required applies to the key and not to its contents.
  EXPECT_EQ(r->settings, default_settings());
}

TEST(RecordsRoundTrip, WrittenFilesReadBackUnchanged) {
  const std::vector<Glossary> lists = {
      Glossary{"g1", "技术", "en", "zh-CN", {{"API", "接口"}, {"a\"b\\c\n", "\t"}}},
      Glossary{"g2", "", "", "", {}}};
  // The span views a temporary string that lives only to the end of this statement, so the parsed
  // glossaries must hold their own copies of the text.
  const auto glossaries = read_glossaries_from_file(bytes_of(pretty_glossaries(lists)));
  ASSERT_TRUE(glossaries.ok()) << glossaries.error();
  EXPECT_EQ(glossaries->lists, lists);
  const auto reply = write_glossaries_response(lists);
  ASSERT_TRUE(reply.ok());
  // The reply is an array of glossaries while the save command takes a single one, so the first
  // element is picked out before reading.
  const auto saved = read_glossary_from_ipc(nlohmann::json::parse(*reply)[0]);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, lists[0]);

  Stats stats;
  // A key may contain more than one colon, and a count of zero must be written and kept rather
  // than dropped, or the records would no longer compare equal.
  stats.compare_picks = {{"openai:gpt-4o", 3}, {"ollama:llama3:8b", 4294967295u}, {"x", 0}};
  json::Writer sw(json::Layout::pretty);
  write_stats_json(stats, sw);
  const auto stats_back = read_stats_from_file(sw.str());
  ASSERT_TRUE(stats_back.ok()) << stats_back.error();
  EXPECT_EQ(*stats_back, stats);

  Settings settings = default_settings();
  settings.custom_styles = {CustomStyle{"s", "S", "i", 1.5f, {{"a", "b"}}, true}};
  settings.scene_models.compare = {{"openai", "gpt-4o"}};
  // The custom style and the compare list are set away from their defaults, so the comparison
  // would notice if nested settings were lost inside the bundle and refilled with defaults.
  const Bundle bundle{kBundleVersion, std::string(kAppVersion), settings, Glossaries{lists}};
  json::Writer bw(json::Layout::pretty);
  write_bundle_json(bundle, bw);
  const auto bundle_back = read_bundle_from_import(bw.str());
  ASSERT_TRUE(bundle_back.ok()) << bundle_back.error();
  EXPECT_EQ(*bundle_back, bundle);
}

}  // namespace
}  // namespace kivo::desktop
