// The record framework over the three sources, with small records shaped like the
// application's (aliases, required fields, defaults, nested records, lists, maps, enums).
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kivo/json/json.hpp"

namespace sample {

namespace kj = kivo::json;

// The defaulted equality lets the tests compare whole nested records, for example an optional
// ModelRef against ModelRef{"p", "m"}.
struct ModelRef {
  std::string provider_id;
  std::string model;
  bool operator==(const ModelRef&) const = default;
};

// The tag carries only the type. Because its template argument lives in namespace sample,
// argument-dependent lookup can find this overload from inside the library's templates, so it has
// to stay in the same namespace as ModelRef.
inline const kj::Record<ModelRef>& json_form(kj::Tag<ModelRef>) {
  // alias() and required() apply to the field added just before them. The order of the fields is
  // part of the format too: it fixes the order of keys when writing and the position of each
  // element in the array form.
  static const auto form = kj::Record<ModelRef>("ModelRef")
                               .field("providerId", &ModelRef::provider_id)
                               .alias("provider_id")
                               .required()
                               .field("model", &ModelRef::model)
                               .required();
  return form;
}

struct SceneModels {
  std::optional<ModelRef> selection;
  std::optional<ModelRef> compose;
  std::vector<ModelRef> compare;
  bool operator==(const SceneModels&) const = default;
};

// An optional member may be left out of an object and then stays empty, but required_in_array()
// makes its position count in the array form. So {"compare":[]} is accepted, while [null,null]
// fails with "invalid length 2".
inline const kj::Record<SceneModels>& json_form(kj::Tag<SceneModels>) {
  static const auto form = kj::Record<SceneModels>("SceneModels")
                               .field("selection", &SceneModels::selection)
                               .required_in_array()
                               .field("compose", &SceneModels::compose)
                               .required_in_array()
                               .field("compare", &SceneModels::compare)
                               .required();
  return form;
}

enum class LimitAction { warn, failover };

// The names are the exact, case-sensitive JSON spellings, and an unknown name is reported with the
// list in this order: "expected `warn` or `failover`".
inline const kj::Enum<LimitAction>& json_form(kj::Tag<LimitAction>) {
  static const kj::Enum<LimitAction> form{{LimitAction::warn, "warn"},
                                          {LimitAction::failover, "failover"}};
  return form;
}

struct Entry {
  std::string source;
  std::string target;
  bool operator==(const Entry&) const = default;
};

// The string given to Record is the name that appears in messages such as "expected struct ...",
// and it need not match the C++ type name.
inline const kj::Record<Entry>& json_form(kj::Tag<Entry>) {
  static const auto form = kj::Record<Entry>("GlossaryEntry")
                               .field("source", &Entry::source)
                               .required()
                               .field("target", &Entry::target)
                               .required();
  return form;
}

struct Glossary {
  std::string id;
  std::string name;
  std::string source_lang;
  std::string target_lang;
  std::vector<Entry> entries;
  bool operator==(const Glossary&) const = default;
};

// Only id and name are required, so ["g","n"] is a complete array form and leaves the other three
// members empty, while ["g"] is rejected with length 1.
inline const kj::Record<Glossary>& json_form(kj::Tag<Glossary>) {
  static const auto form = kj::Record<Glossary>("Glossary")
                               .field("id", &Glossary::id)
                               .required()
                               .field("name", &Glossary::name)
                               .required()
                               .field("sourceLang", &Glossary::source_lang)
                               .alias("source_lang")
                               .field("targetLang", &Glossary::target_lang)
                               .alias("target_lang")
                               .field("entries", &Glossary::entries);
  return form;
}

// A settings-like record: every key optional, defaults from a function, a map, an enum, a
// u32, an f64 behind accessor functions, a float and a nested record.
struct Prefs {
  // These initialisers differ from what default_prefs() sets, so a reader that started from a
  // plain Prefs{} would fail the comparisons with the defaults.
  std::string theme = "unset";
  double ui_scale = 0;
  std::uint32_t retention_days = 0;
  std::map<std::string, std::string> app_langs;
  std::vector<std::string> blacklist;
  LimitAction limit_action = LimitAction::warn;
  float temperature = 0;
  SceneModels scenes;
  bool operator==(const Prefs&) const = default;
};

// Members not set here (app_langs, limit_action, scenes) keep their initialisers, which makes them
// an empty map, warn and an empty SceneModels.
inline Prefs default_prefs() {
  Prefs p;
  p.theme = "system";
  p.ui_scale = 1.0;
  p.retention_days = 90;
  p.blacklist = {"1password", "keychain"};
  p.temperature = 0.2f;
  return p;
}

// No field is marked required, so any subset of keys is valid and each missing one keeps its value
// from default_prefs. The uiScale field goes through a getter and setter pair instead of a member
// pointer, and must still read, write and fail like an ordinary f64 field.
inline const kj::Record<Prefs>& json_form(kj::Tag<Prefs>) {
  static const auto form =
      kj::Record<Prefs>("Prefs", default_prefs)
          .field("theme", &Prefs::theme)
          .field_with<double>(
              "uiScale", [](const Prefs& p) { return p.ui_scale; },
              [](Prefs& p, double v) { p.ui_scale = v; })
          .field("historyRetentionDays", &Prefs::retention_days)
          .field("appTargetLangs", &Prefs::app_langs)
          .field("selectionBlacklist", &Prefs::blacklist)
          .field("limitAction", &Prefs::limit_action)
          .field("temperature", &Prefs::temperature)
          .field("sceneModels", &Prefs::scenes);
  return form;
}

}  // namespace sample

namespace {

using sample::Glossary;
using sample::LimitAction;
using sample::ModelRef;
using sample::Prefs;
using sample::SceneModels;
namespace kj = kivo::json;

// Returns the error with its line and column, or "<ok>" on success, so a table can hold accepted
// and rejected inputs in the same column of strings.
template <typename T>
std::string text_error(std::string_view text) {
  auto r = kj::from_text<T>(text);
  return r.ok() ? std::string("<ok>") : r.error();
}

// The same check for an already parsed value, whose messages carry no position. The input must be
// well-formed JSON, since nlohmann::json::parse throws on a syntax error before from_value is
// reached.
template <typename T>
std::string value_error(const char* json) {
  auto r = kj::from_value<T>(nlohmann::json::parse(json));
  return r.ok() ? std::string("<ok>") : r.error();
}

// Column just after the n-th (1-based) occurrence of `needle` on a one-line document.
std::string after(std::string_view doc, std::string_view needle, int n = 1) {
  // npos marks "nothing found yet", so the first search starts at 0 and later ones start one past
  // the previous hit. The needle must occur at least n times, or the sum below is built from npos.
  std::size_t pos = std::string_view::npos;
  for (int i = 0; i < n; ++i) pos = doc.find(needle, pos == std::string_view::npos ? 0 : pos + 1);
  // pos is zero-based, so adding the needle's length gives the one-based column of its last
  // character. In {"id":"g","name":"n","id":"h"} the second "id" starts at index 21, and 21 + 4 =
  // 25 is the column of its closing quote.
  return " at line 1 column " + std::to_string(pos + needle.size());
}

TEST(JsonRecord, ObjectAndArrayFormsWithAliasesAndDefaults) {
  // The unknown keys "extra" and "note" have to be skipped, including everything nested in them.
  // The two entries mix the object and array forms within one list, and targetLang is left out to
  // show that it stays empty.
  auto a = kj::from_text<Glossary>(
      R"({"id":"g","extra":{"deep":[1,{"x":null}]},"name":"n","source_lang":"en",)"
      R"("entries":[{"source":"a","target":"b","note":1},["c","d"]]})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->id, "g");
  EXPECT_EQ(a->source_lang, "en");
  EXPECT_EQ(a->target_lang, "");
  ASSERT_EQ(a->entries.size(), 2u);
  EXPECT_EQ(a->entries[1], (sample::Entry{"c", "d"}));

  // An array may stop early once all required fields are covered; the remaining three members keep
  // their defaults.
  auto b = kj::from_text<Glossary>(R"(["g", "n"])");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, (Glossary{"g", "n", "", "", {}}));

  // Written with the first key of each field, in field order; unknown keys are gone.
  EXPECT_EQ(kj::to_text(*a),
            R"({"id":"g","name":"n","sourceLang":"en","targetLang":"",)"
            R"("entries":[{"source":"a","target":"b"},{"source":"c","target":"d"}]})");

  // Keys may come in any order in an object, and an unknown key is ignored in a parsed value just
  // as in text.
  auto c = kj::from_value<Glossary>(nlohmann::json::parse(R"({"name":"n","id":"g","zzz":[1]})"));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, (Glossary{"g", "n", "", "", {}}));
}

TEST(JsonRecord, RecordMessagesFromText) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string dup_alias = R"({"id":"g","name":"n","sourceLang":"en","source_lang":"fr"})";
  const std::string dup_plain = R"({"id":"g","name":"n","id":"h"})";
  // Each position is where reading stopped. A missing field is reported at the closing brace:
  // {"name":"n"} is 12 characters long, hence column 12. A wrong scalar is reported at its last
  // character. A wrong container is not entered, so "entries":{} gives column 10, the colon before
  // the brace. A surplus array element is reported at its first character, here the 7 in column
  // 19. A newline starts the column count again, and whitespace after the document is allowed.
  const Case cases[] = {
      {dup_alias, "duplicate field `sourceLang`" + after(dup_alias, "\"source_lang\"")},
      {dup_plain, "duplicate field `id`" + after(dup_plain, "\"id\"", 2)},
      {R"({"name":"n"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"g"})", "missing field `name` at line 1 column 10"},
      {R"(["g"])", "invalid length 1, expected struct Glossary with 5 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct Glossary with 5 elements at line 1 column 2"},
      {R"(["g","n","","",[],7])", "trailing characters at line 1 column 19"},
      {R"("g")", "invalid type: string \"g\", expected struct Glossary at line 1 column 3"},
      {"null", "invalid type: null, expected struct Glossary at line 1 column 4"},
      {"{\"id\":\"g\",\"name\":\"n\",\n\"entries\":{}}",
       "invalid type: map, expected a sequence at line 2 column 10"},
      {R"({"id":"g","name":null})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"id":"g","name":"n","entries":[{"source":"a"}]})",
       "missing field `target` at line 1 column 46"},
      {R"({"id":"g","name":"n","zz":{"a":[1,]}})", "trailing comma at line 1 column 35"},
      {R"({"id":"g",)", "EOF while parsing a value at line 1 column 10"},
      {R"({"id":"g")", "EOF while parsing an object at line 1 column 9"},
      {"{\"id\":\"g\",\"name\":\"n\"}\n\n", "<ok>"},
      {"{\"id\":\"g\",\"name\":\"n\"}\n{}", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Glossary>(c.text), c.message) << "input: " << c.text;
  }
}

TEST(JsonRecord, RecordMessagesFromParsedValue) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A parsed array knows its full size, so six elements are reported as "invalid length 6", where
  // the text reader only sees something other than a closing bracket after the fifth field and
  // says "trailing characters".
  const Case cases[] = {
      {R"({"id":"g","name":"n","sourceLang":"en","source_lang":"fr"})",
       "duplicate field `sourceLang`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"(["g"])", "invalid length 1, expected struct Glossary with 5 elements"},
      {R"(["g","n","","",[],7])", "invalid length 6, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct Glossary"},
      {R"({"id":"g","name":"n","entries":[{"source":1}]})",
       "invalid type: integer `1`, expected a string"},
      // Keys come in byte order: "id" (wrong type) before "name" (wrong type).
      {R"({"name":5,"id":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<Glossary>(c.json), c.message) << "input: " << c.json;
  }
  // In a text source the first error in document order wins instead.
  EXPECT_EQ(text_error<Glossary>(R"({"name":5,"id":null})"),
            "invalid type: integer `5`, expected a string at line 1 column 9");
}

TEST(JsonRecord, AliasOfModelRef) {
  // The alias is accepted on input only; writing returns to the first key, so a document read with
  // provider_id comes out with providerId.
  auto a = kj::from_text<ModelRef>(R"({"provider_id":"openai","model":"m"})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(kj::to_text(*a), R"({"providerId":"openai","model":"m"})");
  // Both spellings feed the same field, so giving both is a duplicate even though the JSON keys
  // differ. The message uses the first key whichever spelling was repeated.
  EXPECT_EQ(value_error<ModelRef>(R"({"providerId":"a","provider_id":"b","model":"m"})"),
            "duplicate field `providerId`");
  EXPECT_EQ(text_error<ModelRef>("{}"), "missing field `providerId` at line 1 column 2");
  EXPECT_EQ(value_error<ModelRef>("{}"), "missing field `providerId`");
}

TEST(JsonRecord, UnsignedAndFloatRanges) {
  struct Case {
    const char* number;
    const char* message;  // without position; nullptr: accepted
  };
  // Only integer literals fit a u32: 90.0 and 9e1 are refused although both equal 90. An integer
  // outside 0 to 4294967295 is an "invalid value", while any other kind is an "invalid type".
  // 18446744073709551616 is 2^64, too large for a 64-bit integer, so it has become a floating
  // point number before the check and is reported as such.
  const Case u32_cases[] = {
      {"90.0", "invalid type: floating point `90.0`, expected u32"},
      {"9e1", "invalid type: floating point `90.0`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"[5]", "invalid type: sequence, expected u32"},
      {"0", nullptr},
      {"4294967295", nullptr},
  };
  // Each number goes through both sources, which must agree on the outcome and, apart from the
  // position, on the message.
  for (const auto& c : u32_cases) {
    const std::string doc = std::string(R"({"historyRetentionDays":)") + c.number + "}";
    auto t = kj::from_text<Prefs>(doc);
    auto v = kj::from_value<Prefs>(nlohmann::json::parse(doc));
    if (c.message == nullptr) {
      ASSERT_TRUE(t.ok()) << t.error();
      ASSERT_TRUE(v.ok()) << v.error();
      // Turning the field back into text and comparing it with the input proves that the limits 0
      // and 4294967295 arrive without wrapping.
      EXPECT_EQ(std::to_string(t->retention_days), c.number);
      EXPECT_EQ(v->retention_days, t->retention_days);
      continue;
    }
    // The position is after the value, or at a container's opening bracket.
    std::size_t end = c.number[0] == '[' ? doc.size() - 4 : doc.size() - 1;
    // The document for [5] is 28 characters long and ends in the four characters [5]}, so 28 - 4 =
    // 24 is the colon just before the bracket. For a scalar only the closing brace is taken off,
    // which leaves the value's last character.
    EXPECT_EQ(t.ok() ? "<ok>" : t.error(),
              std::string(c.message) + " at line 1 column " + std::to_string(end));
    EXPECT_EQ(v.ok() ? "<ok>" : v.error(), c.message) << doc;
  }

  // -0 is a float in text (a parsed value has already turned it into 0).
  EXPECT_EQ(text_error<Prefs>(R"({"historyRetentionDays":-0})"),
            "invalid type: floating point `-0.0`, expected u32 at line 1 column 26");
  // 1e39 fits a double but exceeds the largest float, about 3.4e38. It must be refused, since
  // narrowing it would not give a finite number.
  EXPECT_EQ(text_error<Prefs>(R"({"temperature":1e39})"),
            "invalid value: floating point `1e39`, expected f32 at line 1 column 19");
  EXPECT_EQ(value_error<Prefs>(R"({"temperature":-1e39})"),
            "invalid value: floating point `-1e39`, expected f32");
  // Floating point fields accept integer literals, unlike the reverse case above, and are written
  // back with a fraction, so 1 becomes 1.0.
  auto f = kj::from_text<Prefs>(R"({"temperature":1,"uiScale":1})");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->temperature, 1.0f);
  EXPECT_EQ(f->ui_scale, 1.0);
  EXPECT_NE(kj::to_text(*f).find(R"("uiScale":1.0,)"), std::string::npos);
  EXPECT_NE(kj::to_text(*f).find(R"("temperature":1.0,)"), std::string::npos);
  EXPECT_EQ(text_error<Prefs>(R"({"uiScale":null})"),
            "invalid type: null, expected f64 at line 1 column 15");
  // 1e400 is beyond even a double, so the number itself fails to parse and the message names no
  // expected type.
  EXPECT_EQ(text_error<Prefs>(R"({"uiScale":1e400})"), "number out of range at line 1 column 16");

  // Only a value built in native code can hold a NaN or an infinity; neither may reach a field,
  // where the writer would turn it into null.
  struct NonFinite {
    const char* key;
    double number;
    const char* message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const NonFinite non_finite[] = {
      {"uiScale", std::numeric_limits<double>::quiet_NaN(),
       "invalid value: floating point `NaN`, expected f64"},
      {"uiScale", inf, "invalid value: floating point `inf`, expected f64"},
      {"temperature", -inf, "invalid value: floating point `-inf`, expected f32"},
      {"temperature", std::numeric_limits<double>::quiet_NaN(),
       "invalid value: floating point `NaN`, expected f32"},
  };
  for (const auto& c : non_finite) {
    // nlohmann reads the inner pair, which starts with a string, as a key and value and builds a
    // one-key object. The number thus gets in without going through JSON text, which has no
    // spelling for NaN or infinity.
    auto v = kj::from_value<Prefs>(nlohmann::json{{c.key, c.number}});
    EXPECT_EQ(v.ok() ? "<ok>" : v.error(), c.message) << c.key << " " << c.number;
  }
}

TEST(JsonRecord, DefaultsFromTheRecordsDefaultFunction) {
  // Both empty forms must give exactly the default function's result.
  for (const char* doc : {"{}", "[]"}) {
    auto p = kj::from_text<Prefs>(doc);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(*p, sample::default_prefs());
  }
  // The single element goes to theme, the first field, and the fields after it keep their defaults
  // instead of being cleared.
  auto one = kj::from_text<Prefs>(R"(["dark"])");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->theme, "dark");
  EXPECT_EQ(one->blacklist, sample::default_prefs().blacklist);
  // A list given replaces the default list.
  auto list = kj::from_value<Prefs>(nlohmann::json::parse(R"({"selectionBlacklist":["x"]})"));
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->blacklist, std::vector<std::string>{"x"});

  // The eight elements up to {"compare":[]} match the eight fields in declaration order, so
  // "extra" is the ninth. Text reports where it starts, column 42, and the parsed value reports
  // the total length.
  EXPECT_EQ(text_error<Prefs>(R"(["a",1,2,{},[],"warn",0.2,{"compare":[]},"extra"])"),
            "trailing characters at line 1 column 42");
  EXPECT_EQ(value_error<Prefs>(R"(["a",1,2,{},[],"warn",0.2,{"compare":[]},"extra"])"),
            "invalid length 9, expected fewer elements in array");
}

TEST(JsonRecord, MapsKeepLaterValueAndWriteInByteOrder) {
  // A repeated key inside a map is not an error, unlike a repeated record field: the later "ja"
  // replaces "en", so five pairs leave four entries.
  auto p = kj::from_text<Prefs>(R"({"appTargetLangs":{"b":"1","Mail":"en","A":"2","Mail":"ja","a":"3"}})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->app_langs.at("Mail"), "ja");
  EXPECT_EQ(p->app_langs.size(), 4u);
  kj::Writer w;
  // Byte order puts capitals before small letters, so the result is A, Mail, a, b whatever the
  // order of the input.
  kj::write(w, p->app_langs);
  EXPECT_EQ(w.str(), R"({"A":"2","Mail":"ja","a":"3","b":"1"})");
  EXPECT_EQ(text_error<Prefs>(R"({"appTargetLangs":{"x":5}})"),
            "invalid type: integer `5`, expected a string at line 1 column 24");
  EXPECT_EQ(value_error<Prefs>(R"({"appTargetLangs":[]})"),
            "invalid type: sequence, expected a map");
}

TEST(JsonRecord, EnumOfNames) {
  struct Case {
    const char* value;
    const char* text_message;   // nullptr: reads as failover
    const char* value_message;
  };
  // A variant may be a bare name or an object with that name as its single key and null as its
  // value. The two sources word failures differently: the text reader stops at the first character
  // that does not fit and says "expected value", while the parsed value can name the type it
  // found. With two keys, text stops after the first null, at column 27, where a closing brace was
  // due.
  const Case cases[] = {
      {R"("failover")", nullptr, nullptr},
      {R"({"failover":null})", nullptr, nullptr},
      {R"( { "failover" : null } )", nullptr, nullptr},
      {R"("Failover")", "unknown variant `Failover`, expected `warn` or `failover` at line 1 column 25",
       "unknown variant `Failover`, expected `warn` or `failover`"},
      {R"({"failover":1})", "invalid type: integer `1`, expected unit at line 1 column 28",
       "invalid type: integer `1`, expected unit"},
      {R"({"warn":null,"failover":null})", "expected value at line 1 column 27",
       "invalid value: map, expected map with a single key"},
      {R"({})", "expected value at line 1 column 17", "invalid value: map, expected map with a single key"},
      {R"(5)", "expected value at line 1 column 16", "invalid type: integer `5`, expected string or map"},
      {R"(null)", "expected value at line 1 column 16", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string(R"({"limitAction":)") + c.value + "}";
    auto t = kj::from_text<Prefs>(doc);
    auto v = kj::from_value<Prefs>(nlohmann::json::parse(doc));
    if (c.text_message == nullptr) {
      ASSERT_TRUE(t.ok()) << t.error();
      // failover is not the default, so this also proves that the input was stored and not merely
      // accepted.
      EXPECT_EQ(t->limit_action, LimitAction::failover);
    } else {
      EXPECT_EQ(t.ok() ? "<ok>" : t.error(), c.text_message) << doc;
    }
    if (c.value_message == nullptr) {
      ASSERT_TRUE(v.ok()) << v.error();
      EXPECT_EQ(v->limit_action, LimitAction::failover);
    } else {
      EXPECT_EQ(v.ok() ? "<ok>" : v.error(), c.value_message) << doc;
    }
  }
  // Writing uses the bare name, even for a variant that was read from the object form.
  EXPECT_EQ(kj::to_text(LimitAction::failover), R"("failover")");
}

TEST(JsonRecord, OptionalMembersRequiredOnlyInArrayForm) {
  auto s = kj::from_text<SceneModels>(R"({"compare":[]})");
  ASSERT_TRUE(s.ok()) << s.error();
  // Empty optionals are written as explicit nulls, not left out, so every key of the record is
  // present in the output.
  EXPECT_EQ(kj::to_text(*s), R"({"selection":null,"compose":null,"compare":[]})");
  // In the array form null holds the place of the empty selection, which keeps compose and compare
  // at their own positions.
  auto full = kj::from_text<SceneModels>(R"([null,{"providerId":"p","model":"m"},[]])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->compose, (ModelRef{"p", "m"}));
  EXPECT_EQ(text_error<SceneModels>("[null,null]"),
            "invalid length 2, expected struct SceneModels with 3 elements at line 1 column 11");
  EXPECT_EQ(value_error<SceneModels>("[null]"),
            "invalid length 1, expected struct SceneModels with 3 elements");
  EXPECT_EQ(text_error<SceneModels>(R"({"selection":null})"),
            "missing field `compare` at line 1 column 18");
  // null stands for "absent" only in an optional member; a list must be given as an array, even
  // when it is empty.
  EXPECT_EQ(text_error<SceneModels>(R"({"compare":null})"),
            "invalid type: null, expected a sequence at line 1 column 15");
}

TEST(JsonRecord, PrettyRecordRoundTrip) {
  // Starting from the defaults and then filling a map, a nested list and a fraction makes the
  // expected text cover each kind of nesting and number in one document.
  Prefs p = sample::default_prefs();
  p.app_langs = {{"Mail", "ja"}};
  p.scenes.compare = {{"openai", "gpt"}};
  p.ui_scale = 0.85;
  const std::string text = kj::to_text(p, kj::Layout::pretty);
  // temperature is a float and must be written with float digits: widened to double, 0.2f would
  // print as 0.20000000298023224 instead of 0.2.
  EXPECT_EQ(text,
            "{\n"
            "  \"theme\": \"system\",\n"
            "  \"uiScale\": 0.85,\n"
            "  \"historyRetentionDays\": 90,\n"
            "  \"appTargetLangs\": {\n"
            "    \"Mail\": \"ja\"\n"
            "  },\n"
            "  \"selectionBlacklist\": [\n"
            "    \"1password\",\n"
            "    \"keychain\"\n"
            "  ],\n"
            "  \"limitAction\": \"warn\",\n"
            "  \"temperature\": 0.2,\n"
            "  \"sceneModels\": {\n"
            "    \"selection\": null,\n"
            "    \"compose\": null,\n"
            "    \"compare\": [\n"
            "      {\n"
            "        \"providerId\": \"openai\",\n"
            "        \"model\": \"gpt\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  auto back = kj::from_text<Prefs>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Equality covers the two floating point members exactly, so the digits written must be enough
  // to restore the same bits.
  EXPECT_EQ(*back, p);
  const std::string compact = kj::to_text(p);
  // This can search the whole text because no string in the sample contains a space or a newline;
  // adding one would break the check.
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
  // The same document as raw bytes must give the same record as the text did.
  const std::vector<std::uint8_t> bytes(compact.begin(), compact.end());
  auto from_bytes = kj::from_bytes<Prefs>(bytes);
  ASSERT_TRUE(from_bytes.ok());
  EXPECT_EQ(*from_bytes, p);
}

TEST(JsonRecord, InvalidUtf8AndDeepNestingInsideRecords) {
  // The position is the closing quote, column 13, not the bad byte in column 12, because the
  // string is read to its end before its encoding is judged.
  EXPECT_EQ(text_error<Prefs>("{\"theme\":\"a\xFF\"}"),
            "invalid unicode code point at line 1 column 13");
  // An ignored value is still checked.
  EXPECT_EQ(text_error<Prefs>("{\"zz\":\"a\xFF\"}"), "invalid unicode code point at line 1 column 10");
  // The prefix {"zz": is 6 characters, so column 133 is the 127th bracket, which together with the
  // record's own brace makes 128 open levels. An ignored value therefore counts towards the
  // nesting limit, and the limit is reported before the missing closing brackets are noticed.
  std::string deep = R"({"zz":)" + std::string(300, '[');
  EXPECT_EQ(text_error<Prefs>(deep), "recursion limit exceeded at line 1 column 133");
}

}  // namespace
