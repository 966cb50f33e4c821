/*
 * Checks that settings are read alike from three sources: a parsed value from IPC, import text,
 * and the bytes of the settings file. Most tests are tables whose rows go through one helper,
 * which feeds the same document to all three readers and compares either the resulting record or
 * the exact error. Separate tests cover what differs by source, such as positions, repeated keys
 * and the order in which errors are found. The round trip tests then join the readers to the
 * writers, so a change on one side that the other does not follow fails here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {
namespace {

// The span only views the characters, so the text must outlive its use. The length travels with
// it, and no terminating zero is needed.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using Edit = std::function<void(Settings&)>;

Settings edited(const Edit& edit) {
  Settings s = default_settings();
  // A row that passes nullptr makes an empty std::function, and calling that would throw. Skipping
  // it leaves the plain defaults as the expected record.
  if (edit) edit(s);
  return s;
}

// One document read by all three readers. `error` empty: every reader gives the default record
// changed by `edit`. Otherwise the value reader gives exactly `error`, and the text and byte
// readers give it followed by " at line 1 column <column>".
struct Case {
  const char* what;
  const char* input;
  Edit edit;
  std::string error;
  int column = 0;
};

void check_all_sources(const Case& c) {
  SCOPED_TRACE(c.what);
  // The parsed tree keeps no source positions, which is why the value reader's errors are compared
  // without a line and column.
  const nlohmann::json value = nlohmann::json::parse(c.input);
  const auto from_ipc = read_settings_from_ipc(value);
  const auto from_import = read_settings_from_import(c.input);
  const auto from_file = read_settings_from_file(bytes_of(c.input));
  if (c.error.empty()) {
    const Settings want = edited(c.edit);
    ASSERT_TRUE(from_ipc.ok()) << from_ipc.error();
    ASSERT_TRUE(from_import.ok()) << from_import.error();
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    EXPECT_EQ(*from_ipc, want);
    EXPECT_EQ(*from_import, want);
    EXPECT_EQ(*from_file, want);
    return;
  }
  // ASSERT_FALSE comes before each error() call so that a document read by mistake stops the row
  // there instead of asking a successful result for its error.
  ASSERT_FALSE(from_ipc.ok());
  EXPECT_EQ(from_ipc.error(), c.error);
  const std::string positioned = c.error + " at line 1 column " + std::to_string(c.column);
  ASSERT_FALSE(from_import.ok());
  EXPECT_EQ(from_import.error(), positioned);
  ASSERT_FALSE(from_file.ok());
  EXPECT_EQ(from_file.error(), positioned);
}

TEST(SettingsRead, ShapesDefaultsAndSkippedKeys) {
  // Absent keys keep their defaults and unknown keys are skipped with whatever they hold. At the
  // top level only the exact camelCase key counts, so provider_id is an unknown key there,
  // although it is an accepted spelling inside a model reference. Rows with nullptr also pin
  // defaults: the uiScale row passes only because the default equals 1.
  const std::vector<Case> cases = {
      {"empty object", "{}", nullptr, ""},
      {"empty array", "[]", nullptr, ""},
      {"one-string array sets providerId", R"(["deepseek"])",
       [](Settings& s) { s.provider_id = "deepseek"; }, ""},
      {"positional fields in written order", R"(["p", "m", "ja", "fr", "casual"])",
       [](Settings& s) {
         // An array fills the fields by position, in the order the record is written. Five
         // elements set the first five fields and the rest keep their defaults, unlike a model
         // reference, where a short array is an error.
         s.provider_id = "p";
         s.model = "m";
         s.target_lang = "ja";
         s.secondary_target_lang = "fr";
         s.style_id = "casual";
       },
       ""},
      {"variant spellings name no field",
       R"({"provider_id": "x", "ProviderId": "y", "providerid": "z"})", nullptr, ""},
      {"unknown key with nested value", R"({"extra": {"a": [1, {"b": null}]}, "model": "m"})",
       [](Settings& s) { s.model = "m"; }, ""},
      {"whole number for f64", R"({"uiScale": 1})", nullptr, ""},
      {"u32 bounds", R"({"historyRetentionDays": 4294967295})",
       [](Settings& s) { s.history_retention_days = 4294967295u; }, ""},
      {"u32 zero", R"({"historyRetentionDays": 0})",
       [](Settings& s) { s.history_retention_days = 0; }, ""},
      {"limitAction string", R"({"limitAction": "failover"})",
       [](Settings& s) { s.limit_action = LimitAction::Failover; }, ""},
      {"limitAction one-key object", R"({"limitAction": {"failover": null}})",
       [](Settings& s) { s.limit_action = LimitAction::Failover; }, ""},
      {"sceneModels with only compare", R"({"sceneModels": {"compare": []}})", nullptr, ""},
      {"sceneModels six positions", R"({"sceneModels": [null, null, null, null, [], null]})",
       nullptr, ""},
      {"sceneModels scenes and snake_case pair",
       R"({"sceneModels": {"ocr": {"provider_id": "ollama", "model": "llama3:8b"},
           "compare": [["openai", "gpt-4o"]], "wordCard": null, "future": 1}})",
       [](Settings& s) {
         // The pair is accepted as an object with the old key spelling and as a two-element array.
         // A null scene stays unset, and the unknown key future is skipped.
         s.scene_models.ocr = ModelRef{"ollama", "llama3:8b"};
         s.scene_models.compare = {{"openai", "gpt-4o"}};
       },
       ""},
      {"whole-number limit", R"({"monthlyLimits": [{"providerId": "openai", "limitUsd": 20}]})",
       [](Settings& s) {
         s.monthly_limits = {{"openai", 20.0}};
       },
       ""},
      {"custom style defaults", R"({"customStyles": [{"id": "a", "label": "A"}, ["b", "B"]]})",
       [](Settings& s) {
         // The object and the two-element array must give the same remainder: an empty third
         // member, temperature 0.2, no examples and explain off.
         s.custom_styles = {CustomStyle{"a", "A", "", 0.2f, {}, false},
                            CustomStyle{"b", "B", "", 0.2f, {}, false}};
       },
       ""},
      {"custom style whole temperature and examples",
       R"({"customStyles": [{"id": "a", "label": "A", "temperature": 1, "explain": true,
           "fewShot": [{"source": "s", "target": "t", "note": "x"}, ["u", "v"]]}]})",
       [](Settings& s) {
         s.custom_styles = {CustomStyle{"a", "A", "", 1.0f, {{"s", "t"}, {"u", "v"}}, true}};
       },
       ""},
      {"maps", R"({"appTargetLangs": {"Mail": "ja", "Notes": ""}, "providerBaseUrls": {}})",
       [](Settings& s) {
         s.app_target_langs = {{"Mail", "ja"}, {"Notes", ""}};
       },
       ""},
  };
  for (const auto& c : cases) check_all_sources(c);
}

TEST(SettingsRead, WrongValuesGiveTheReadersMessage) {
  // The column is where the text reader stood when it gave up. For a wrong scalar that is its last
  // character: in {"theme": null} the null ends at column 14. A missing field or a short array is
  // reported at the closing bracket, so [{}] under fallbackModels gives 22, the inner brace. An
  // array where a map belongs is reported just before its opening bracket, at 19 rather than 20.
  // Changing the spacing of an input therefore changes its expected column.
  const std::vector<Case> cases = {
      {"number for the record", "5", nullptr, "invalid type: integer `5`, expected struct Settings",
       1},
      {"string for the record", R"("abc")", nullptr,
       R"(invalid type: string "abc", expected struct Settings)", 5},
      {"null text", R"({"theme": null})", nullptr, "invalid type: null, expected a string", 14},
      {"float for u32", R"({"historyRetentionDays": 90.0})", nullptr,
       "invalid type: floating point `90.0`, expected u32", 29},
      {"negative u32", R"({"historyRetentionDays": -1})", nullptr,
       "invalid value: integer `-1`, expected u32", 27},
      {"u32 overflow", R"({"historyRetentionDays": 4294967296})", nullptr,
       "invalid value: integer `4294967296`, expected u32", 35},
      {"string for f64", R"({"uiScale": "1"})", nullptr,
       R"(invalid type: string "1", expected f64)", 15},
      {"number for bool", R"({"launchAtLogin": 1})", nullptr,
       "invalid type: integer `1`, expected a boolean", 19},
      {"string for list", R"({"selectionBlacklist": "x"})", nullptr,
       R"(invalid type: string "x", expected a sequence)", 26},
      {"array for map", R"({"appTargetLangs": []})", nullptr,
       "invalid type: sequence, expected a map", 19},
      {"number in map", R"({"appTargetLangs": {"Mail": 1}})", nullptr,
       "invalid type: integer `1`, expected a string", 29},
      {"limitAction case", R"({"limitAction": "Failover"})", nullptr,
       "unknown variant `Failover`, expected `warn` or `failover`", 26},
      {"limitAction object with a value", R"({"limitAction": {"failover": 1}})", nullptr,
       "invalid type: integer `1`, expected unit", 30},
      {"sceneModels without compare",
       R"({"sceneModels": {"selection": null, "compose": null, "silentReplace": null, "ocr": null, "wordCard": null}})",
       nullptr, "missing field `compare`", 106},
      {"null compare", R"({"sceneModels": {"compare": null}})", nullptr,
       "invalid type: null, expected a sequence", 32},
      {"short sceneModels array", R"({"sceneModels": [null, null, null, null, []]})", nullptr,
       "invalid length 5, expected struct SceneModels with 6 elements", 44},
      {"empty ModelRef", R"({"fallbackModels": [{}]})", nullptr, "missing field `providerId`", 22},
      {"short ModelRef", R"({"fallbackModels": [["openai"]]})", nullptr,
       "invalid length 1, expected struct ModelRef with 2 elements", 30},
      {"null limit", R"({"monthlyLimits": [{"providerId": "a", "limitUsd": null}]})", nullptr,
       "invalid type: null, expected f64", 55},
      {"short custom style", R"({"customStyles": [["a"]]})", nullptr,
       "invalid length 1, expected struct CustomStyle with 6 elements", 23},
      {"null temperature", R"({"customStyles": [{"id": "a", "label": "A", "temperature": null}]})",
       nullptr, "invalid type: null, expected f32", 63},
      {"null explain", R"({"customStyles": [{"id": "a", "label": "A", "explain": null}]})", nullptr,
       "invalid type: null, expected a boolean", 59},
      {"example without target",
       R"({"customStyles": [{"id": "a", "label": "A", "fewShot": [{"source": "s"}]}]})", nullptr,
       "missing field `target`", 71},
      // A temperature beyond single precision would become infinite and be written back as
      // null, which no reader accepts: the next start would throw away every setting.
      {"temperature beyond f32",
       R"({"customStyles": [{"id": "a", "label": "A", "temperature": 1e39}]})", nullptr,
       "invalid value: floating point `1e39`, expected f32", 63},
      {"negative temperature beyond f32",
       R"({"customStyles": [{"id": "a", "label": "A", "temperature": -3.5e38}]})", nullptr,
       "invalid value: floating point `-3.5e38`, expected f32", 66},
  };
  for (const auto& c : cases) check_all_sources(c);
}

// Only a name, or an object whose one key is a name and whose value is null, is a LimitAction.
TEST(SettingsRead, OtherLimitActionShapesAreRefused) {
  // Only the refusal is checked here, not the message. The empty string and the empty object
  // matter as much as the wrong types, since neither may fall back to the default action.
  for (const char* text :
       {R"({"limitAction": {"warn": null, "failover": null}})", R"({"limitAction": {}})",
        R"({"limitAction": 1})", R"({"limitAction": ["warn"]})", R"({"limitAction": null})",
        R"({"limitAction": {"failover": {}}})", R"({"limitAction": ""})"}) {
    EXPECT_FALSE(read_settings_from_import(text).ok()) << text;
    EXPECT_FALSE(read_settings_from_ipc(nlohmann::json::parse(text)).ok()) << text;
  }
}

TEST(SettingsRead, LargestFloatsStillRead) {
  const auto r = read_settings_from_import(
      R"({"customStyles": [{"id": "a", "label": "A", "temperature": 3.4028234e38}], "uiScale": 1e308})");
  ASSERT_TRUE(r.ok()) << r.error();
  // The literal is slightly below the largest float but rounds to it, so the range check must not
  // refuse values that still become finite. Likewise 1e308 fits a double, while 1e400 in the next
  // test does not.
  EXPECT_EQ(r->custom_styles[0].temperature, std::numeric_limits<float>::max());
  EXPECT_EQ(r->ui_scale, 1e308);
}

// What only a text source can hold: repeated keys, several values, bad syntax.
TEST(SettingsRead, TextSourceMessagesCarryTheirPosition) {
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"theme": "dark", "theme": "light"})", "duplicate field `theme` at line 1 column 25"},
      {"{\"fallbackModels\": [{\"providerId\": \"a\",\n \"provider_id\": \"a\", \"model\": "
       "\"m\"}]}",
       "duplicate field `providerId` at line 2 column 14"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"extra": [1, }, "model": "m"})", "expected value at line 1 column 15"},
      {R"({"model": "m",})", "trailing comma at line 1 column 15"},
      {R"({"uiScale": 1e400})", "number out of range at line 1 column 17"},
  };
  for (const auto& c : cases) {
    const auto r = read_settings_from_import(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }

  // 36 values: the 35 defaults in order and one more. The text reader stops where the 36th
  // begins.
  const auto fields = nlohmann::ordered_json::parse(*write_settings_response(default_settings()));
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& [key, v] : fields.items()) values.push_back(v);
  ASSERT_EQ(values.size(), 35u);
  ASSERT_TRUE(read_settings_from_import(values.dump()).ok());
  values.push_back("x");
  const std::string long_array = values.dump();
  // The dump is compact, so the comma is followed directly by the quote. If rfind gives the
  // 0-based index k of the comma, the quote is at index k + 1, which is column k + 2.
  const std::size_t extra = long_array.rfind(",\"x\"]") + 2;  // 1-based column of the 36th
  const auto from_text = read_settings_from_import(long_array);
  ASSERT_FALSE(from_text.ok());
  EXPECT_EQ(from_text.error(), "trailing characters at line 1 column " + std::to_string(extra));
  const auto from_ipc = read_settings_from_ipc(nlohmann::json::parse(long_array));
  ASSERT_FALSE(from_ipc.ok());
  // The value reader knows the whole length beforehand and reports 36, whereas the text reader
  // only sees that something follows the last field it expects.
  EXPECT_EQ(from_ipc.error(), "invalid length 36, expected fewer elements in array");
}

TEST(SettingsRead, TextSourceRulesOfTheFile) {
  // A map repeating a key keeps the later value; trailing white space is fine.
  auto r = read_settings_from_import(
      "{\"appTargetLangs\": {\"Mail\": \"en\", \"Mail\": \"ja\"}}\r\n\t ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->app_target_langs, (std::map<std::string, std::string>{{"Mail", "ja"}}));

  // A byte-order mark and ill-formed UTF-8 refuse the file.
  EXPECT_FALSE(read_settings_from_file(bytes_of("\xEF\xBB\xBF{}")).ok());
  // The byte 0xFF cannot occur in UTF-8. Only the presence of a position is checked, so the
  // wording of this message may change freely.
  const auto bad = read_settings_from_file(bytes_of("{\"theme\": \"\xFF\"}"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("at line 1"), std::string::npos) << bad.error();
}

// IPC values meet keys in byte order, so the first error in that order is the one reported.
TEST(SettingsRead, ValueSourceReportsKeysInByteOrder) {
  // Although theme is written first, model sorts before it, so the 5 is reported and the null is
  // never mentioned.
  const auto r = read_settings_from_ipc(nlohmann::json::parse(R"({"theme": null, "model": 5})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: integer `5`, expected a string");

  // A parsed object cannot hold the same key twice, but it can hold two spellings of one field, so
  // the value reader needs its own duplicate check.
  const auto both = read_settings_from_ipc(nlohmann::json::parse(
      R"({"fallbackModels": [{"providerId": "a", "provider_id": "a", "model": "m"}]})"));
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), "duplicate field `providerId`");
}

Settings populated_settings() {
  Settings s = default_settings();
  s.provider_id = "anthropic";
  s.model = "claude-3-5-haiku";
  s.style_id = "mine";
  s.custom_base_url = "https://example.test/v1";
  // The sum 0.1 + 0.2 is not the double nearest 0.3, so it survives only if enough digits are
  // written. The repeated openai entry must survive too, because this is a list and not a map.
  s.monthly_limits = {{"openai", 20.0}, {"anthropic", 0.1 + 0.2}, {"openai", -1.5}};
  s.limit_action = LimitAction::Failover;
  s.scene_models.selection = ModelRef{"openai", "gpt-4o"};
  s.scene_models.word_card = ModelRef{"", ""};
  s.scene_models.compare = {{"ollama", "llama3:8b"}, {"deepseek", "deepseek-chat"}};
  s.fallback_models = {{"openai", "gpt-4o-mini"}};
  s.provider_base_urls = {{"ollama", "http://localhost:11434"}, {"Azure", "x"}};
  s.theme = "highContrast";
  s.native_lang = "zh-CN";
  s.tray_icon_style = "brand";
  // Quotes, a backslash, a tab and a bare control character each need escaping in JSON, and must
  // come back as the same bytes.
  s.selection_blacklist = {"密码", "a\"b\\c", "tab\there", "\x01"};
  s.ui_scale = 0.85;
  s.proxy_mode = "custom";
  s.proxy_url = "socks5://127.0.0.1:1080";
  s.target_lang_mode = "perApp";
  s.app_target_langs = {{"Mail", "ja"}, {"邮件", "en"}, {"b", "fr"}};
  s.locale = "ja";
  s.launch_at_login = true;
  s.privacy_mode = true;
  s.onboarding_done = true;
  // A temperature of 0 differs from the default of 0.2, so a writer that left out zeros would
  // change it on reading. The value 1e-7 tests a small float in single precision.
  s.custom_styles = {
      CustomStyle{
          "mine", "Mine", "Keep it short.\nNo notes.", 0.7f, {{"hello", "你好"}, {"", ""}}, true},
      CustomStyle{"cold", "Cold", "", 0.0f, {}, false},
      CustomStyle{"tiny", "Tiny", "", 1e-7f, {}, false}};
  s.compare_providers = {"openai", "deepseek"};
  s.history_enabled = false;
  s.history_retention_days = 4294967295u;
  return s;
}

TEST(SettingsRoundTrip, WrittenRecordsReadBackUnchanged) {
  for (const Settings& s : {default_settings(), populated_settings()}) {
    // The indented file text goes through the file reader, and the compact reply through the
    // import and IPC readers, so both layouts and all three readers are covered for each record.
    const std::string pretty = settings_file_text(s);
    const auto from_file = read_settings_from_file(bytes_of(pretty));
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    EXPECT_EQ(*from_file, s);

    const auto reply = write_settings_response(s);
    ASSERT_TRUE(reply.ok());
    const auto from_import = read_settings_from_import(*reply);
    ASSERT_TRUE(from_import.ok()) << from_import.error();
    EXPECT_EQ(*from_import, s);
    const auto from_ipc = read_settings_from_ipc(nlohmann::json::parse(*reply));
    ASSERT_TRUE(from_ipc.ok()) << from_ipc.error();
    EXPECT_EQ(*from_ipc, s);

    // Writing what was read gives the same text again.
    EXPECT_EQ(settings_file_text(*from_file), pretty);
  }
}

TEST(SettingsRoundTrip, OldSpellingsAreReadAndWrittenNew) {
  const auto r = read_settings_from_import(
      R"({"fallbackModels": [{"provider_id": "openai", "model": "gpt-4o"}], "uiScale": 1})");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string text = *write_settings_response(*r);
  EXPECT_NE(text.find(R"("fallbackModels":[{"providerId":"openai","model":"gpt-4o"}])"),
            std::string::npos);
  // A whole number is accepted on input but written with a decimal point, so the text for a
  // floating point field does not depend on how the value was first typed.
  EXPECT_NE(text.find(R"("uiScale":1.0,)"), std::string::npos);
  EXPECT_EQ(text.find("provider_id"), std::string::npos);
}

}  // namespace
}  // namespace kivo::desktop
