/*
 * Checks how a whole Settings record becomes text, how its keys map to positions and how it is
 * copied. The golden file fixes the pretty form of the defaults, and strip_layout turns that same
 * file into the expected compact form, so both layouts hang on one reference. The remaining write
 * tests change single members of the default record and look for them in the compact text. Adding,
 * moving or renaming a settings member therefore touches the golden file, the key positions and
 * several expected strings together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "kivo/desktop/settings/json_forms.hpp"
#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/desktop/settings/write.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

// KIVO_TEST_DATA_DIR has to be defined at compile time as the path of the folder with the golden
// files.
std::string read_data_file(const std::string& name) {
  return test_files::read_file(std::filesystem::path(KIVO_TEST_DATA_DIR) / name);
}

// write_settings writes into whatever writer it is handed, so the layout is chosen here. The reply
// test also uses this text as its reference.
std::string compact(const Settings& s) {
  json::Writer w(json::Layout::compact);
  write_settings(w, s);
  return w.take();
}

// Removes the pretty layout's whitespace (line breaks, indentation, the blank after ':'), leaving
// string contents alone.
std::string strip_layout(const std::string& pretty) {
  // For example, "a": "b c" becomes "a":"b c": the blank after the colon goes, the one inside the
  // quotes stays.
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied unseen, so an escaped quote does not end the
      // string. In a string ending with an escaped backslash, the pair is used up together and the
      // quote after it does end the string.
      if (c == '\\') {
        out += pretty[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

TEST(SettingsWrite, DefaultRecordMatchesTheGoldenFileByteForByte) {
  const std::string golden = read_data_file("default-settings.json");
  ASSERT_FALSE(golden.empty());
  // Both ways to the file text must agree with the golden file down to the last byte, so even a
  // line feed that an editor adds at its end fails the test.
  EXPECT_EQ(settings_file_text(default_settings()), golden);

  json::Writer w(json::Layout::pretty);
  write_settings_json(default_settings(), w);
  EXPECT_EQ(w.str(), golden);
}

TEST(SettingsWrite, CompactFormIsThePrettyFormWithoutLayout) {
  const std::string text = compact(default_settings());
  EXPECT_EQ(text, strip_layout(read_data_file("default-settings.json")));
  EXPECT_EQ(text.rfind("{\"providerId\":\"openai\",\"model\":\"gpt-4o-mini\",", 0), 0u);
  // A line feed inside a string value would be escaped as \n, so a raw one could only come from
  // the layout.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(SettingsWrite, DefaultRecordHoldsEveryDefault) {
  const Settings s = default_settings();
  // A plainly constructed Settings already holds the defaults. The literal values below are still
  // needed, since this comparison alone would pass if a default changed on both sides.
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(s.theme, "system");
  EXPECT_EQ(s.proxy_mode, "system");
  EXPECT_EQ(s.locale, "system");
  EXPECT_EQ(s.tray_icon_style, "template");
  EXPECT_EQ(s.target_lang_mode, "fixed");
  EXPECT_EQ(s.selection_blacklist,
            (std::vector<std::string>{"1password", "keepassxc", "bitwarden", "keychain"}));
  EXPECT_EQ(s.limit_action, LimitAction::Warn);
  EXPECT_EQ(s.scene_models, SceneModels{});
  EXPECT_EQ(s.ui_scale, 1.0);
  EXPECT_TRUE(s.history_enabled);
  EXPECT_EQ(s.history_retention_days, 90u);
}

// A record with every member record, odd numbers and texts that need escaping, written compact.
TEST(SettingsWrite, MemberRecordsMapsAndNumbersInTheirWrittenForm) {
  Settings s = default_settings();
  // Limits are a list and keep the order given, openai before deepseek, unlike the maps below,
  // which are written sorted by key.
  s.monthly_limits = {{"openai", 20.0}, {"deepseek", 0.5}};
  s.limit_action = LimitAction::Failover;
  s.scene_models.ocr = ModelRef{"ollama", "llama3:8b"};
  s.scene_models.compare = {{"openai", "gpt-4o"}, {"anthropic", "claude"}};
  s.fallback_models = {{"deepseek", "deepseek-chat"}};
  // The expected order is by bytes: A, a, b, z, é. Capitals come before small letters, and the
  // UTF-8 bytes of é come after all of ASCII.
  s.provider_base_urls = {{"b", "1"}, {"é", "4"}, {"A", "2"}, {"z", "5"}, {"a", "3"}};
  s.app_target_langs = {{"Mail", "ja"}};
  s.ui_scale = 0.85;
  // 0.2f widened to a double is about 0.200000003, so the temperature has to be formatted as a
  // float to come out as 0.2.
  s.custom_styles = {CustomStyle{"mine", "Mine", "", 0.2f, {{"a\n\"b\"", "\tç"}}, true},
                     CustomStyle{"x", "X", "be terse", 1.0f, {}, false}};
  s.compare_providers = {"openai"};
  s.history_retention_days = 4294967295u;
  const std::string text = compact(s);

  // Returns everything after the first occurrence of the key, not just its value. Callers
  // therefore compare only the beginning, and the comma closing their expected text shows that the
  // value ends there.
  auto member = [&](const std::string& key) {
    const std::string needle = "\"" + key + "\":";
    auto at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << key;
    return text.substr(at + needle.size());
  };
  EXPECT_EQ(
      member("monthlyLimits")
          .rfind(
              R"([{"providerId":"openai","limitUsd":20.0},{"providerId":"deepseek","limitUsd":0.5}],)",
              0),
      0u);
  EXPECT_EQ(member("limitAction").rfind(R"("failover",)", 0), 0u);
  // Scenes without a model are written as null instead of being left out, while compare is a list
  // of models.
  EXPECT_EQ(member("sceneModels")
                .rfind(R"({"selection":null,"compose":null,"silentReplace":null,)"
                       R"("ocr":{"providerId":"ollama","model":"llama3:8b"},)"
                       R"("compare":[{"providerId":"openai","model":"gpt-4o"},)"
                       R"({"providerId":"anthropic","model":"claude"}],"wordCard":null},)",
                       0),
            0u);
  EXPECT_EQ(member("providerBaseUrls").rfind(R"({"A":"2","a":"3","b":"1","z":"5","é":"4"},)", 0),
            0u);
  EXPECT_EQ(member("uiScale").rfind("0.85,", 0), 0u);
  EXPECT_EQ(member("customStyles")
                .rfind(R"([{"id":"mine","label":"Mine","instruction":"","temperature":0.2,)"
                       R"("fewShot":[{"source":"a\n\"b\"","target":"\tç"}],"explain":true},)"
                       R"({"id":"x","label":"X","instruction":"be terse","temperature":1.0,)"
                       R"("fewShot":[],"explain":false}],)",
                       0),
            0u);
  // This is the last member, so what remains is the value and the record's closing brace, and it
  // can be compared whole.
  EXPECT_EQ(member("historyRetentionDays"), "4294967295}");
}

TEST(SettingsWrite, NonFiniteNumbersAreWrittenNull) {
  Settings s = default_settings();
  // The three values take different routes: a double in the record itself, a double within a list
  // and a float in a custom style. Each must end up as null, as JSON cannot express them.
  s.ui_scale = std::numeric_limits<double>::infinity();
  s.monthly_limits = {{"openai", std::nan("")}};
  s.custom_styles = {CustomStyle{"a", "A", "", std::numeric_limits<float>::infinity(), {}, false}};
  const std::string text = compact(s);
  EXPECT_NE(text.find(R"("uiScale":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("limitUsd":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("temperature":null)"), std::string::npos);
}

TEST(SettingsWrite, ResponsePassesAnErrorOnUnchanged) {
  const Reply ok = write_settings_response(default_settings());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, compact(default_settings()));

  // The error is handed on as it is, without quotes or escapes around the Chinese text.
  const Reply err = write_settings_response(
      kivo::Result<Settings, std::string>(kivo::unexpected(std::string("预设「x」无法保存：y"))));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "预设「x」无法保存：y");
}

TEST(SettingsFieldFromKey, ExactKeysOnly) {
  // Positions count from 0 in the order the members are written, so a member inserted in the
  // middle shifts all numbers after it. Near misses in case, underscores or a trailing blank find
  // nothing, and neither does "lists", a key of the glossaries file.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"providerId", 0},
      {"model", 1},
      {"customBaseUrl", 12},
      {"limitAction", 14},
      {"uiScale", 22},
      {"locale", 27},
      {"historyRetentionDays", 34},
      {"provider_id", std::nullopt},
      {"ProviderId", std::nullopt},
      {"providerid", std::nullopt},
      {"providerId ", std::nullopt},
      {"", std::nullopt},
      {"lists", std::nullopt}};
  for (const auto& [key, want] : cases) EXPECT_EQ(settings_field_from_key(key), want) << key;
  // Both sizes are asserted before the loop because it indexes the key list and the form up to
  // kSettingsFieldCount.
  ASSERT_EQ(settings_keys().size(), kSettingsFieldCount);
  // The positions are those of the record's JSON form, which reads and writes by them.
  const auto& form = json_form(json::Tag<Settings>{}).spec();
  ASSERT_EQ(form.size(), kSettingsFieldCount);
  for (std::size_t i = 0; i < kSettingsFieldCount; ++i) {
    EXPECT_EQ(settings_field_from_key(settings_keys()[i]), i);
    EXPECT_EQ(form.field(i).key, settings_keys()[i]);
  }
}

TEST(CloneSettings, CopySharesNothing) {
  Settings s = default_settings();
  s.custom_styles = {CustomStyle{"a", "A", "i", 0.5f, {{"s", "t"}}, false}};
  s.app_target_langs = {{"Mail", "en"}};
  Settings copy = clone_settings(s);
  EXPECT_EQ(copy, s);
  // The changes reach into each kind of nesting: a list within a list, a map and a plain list. Had
  // the copy shared storage with the original, the checks on s below would see them.
  copy.custom_styles[0].few_shot[0].source = "changed";
  copy.app_target_langs["Mail"] = "ja";
  copy.selection_blacklist.clear();
  EXPECT_EQ(s.custom_styles[0].few_shot[0].source, "s");
  EXPECT_EQ(s.app_target_langs.at("Mail"), "en");
  EXPECT_EQ(s.selection_blacklist.size(), 4u);
  EXPECT_EQ(clone_custom_style(s.custom_styles[0]), s.custom_styles[0]);
}

}  // namespace
}  // namespace kivo::desktop
