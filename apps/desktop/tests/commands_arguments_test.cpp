// Reading command arguments: the kinds, the order of extraction, and the history filter's two
// forms, each failure naming the command and the key.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo/desktop/commands/arguments.hpp"
#include "kivo/desktop/commands/history_args.hpp"

namespace kivo::desktop {
namespace {

using nlohmann::json;

TEST(CommandArgs, KindsAndTheirComplaints) {
  // The two large numbers sit on either side of the 32-bit limit: 4294967295 is the greatest value
  // that fits, 4294967296 is one too many and must be refused, not wrapped round to 0.
  const json args = json::parse(R"({"n": 7, "neg": -1, "frac": 1.5, "big": 4294967296,
      "max": 4294967295, "s": "x", "b": true, "list": ["a", "b"], "nul": null, "i": -9})");
  const CommandArgs a("cmd", args);
  EXPECT_EQ(*a.required<std::uint32_t>("n"), 7u);
  EXPECT_EQ(*a.required<std::uint32_t>("max"), 4294967295u);
  EXPECT_EQ(*a.required<std::int64_t>("i"), -9);
  EXPECT_EQ(*a.required<std::string>("s"), "x");
  EXPECT_TRUE(*a.required<bool>("b"));
  EXPECT_EQ(*a.required<std::vector<std::string>>("list"), (std::vector<std::string>{"a", "b"}));
  // An optional argument has two layers: the outer result says whether reading succeeded, the
  // inner optional whether there was a value. Null and a missing key both read as success without
  // a value.
  EXPECT_FALSE(a.optional<std::string>("nul")->has_value());
  EXPECT_FALSE(a.optional<std::string>("absent")->has_value());

  EXPECT_EQ(a.required<std::string>("absent").error(), "command cmd: argument `absent` is missing");
  for (const char* key : {"neg", "frac", "big"}) {
    auto r = a.required<std::uint32_t>(key);
    ASSERT_FALSE(r.ok()) << key;
    // Just the front of the message is compared, since the reason after it differs with the kind
    // of mismatch.
    EXPECT_TRUE(r.error().starts_with("command cmd: argument `" + std::string(key) + "` is invalid: "))
        << r.error();
  }
  EXPECT_FALSE(a.required<bool>("s").ok());
  EXPECT_FALSE(a.required<std::string>("nul").ok());  // null is not a text
  EXPECT_FALSE(a.optional<std::string>("n").ok());    // an optional text still must be text
  // Arguments that are not an object have no keys.
  EXPECT_FALSE(CommandArgs("cmd", json::array()).required<std::string>("s").ok());
}

// A command reads the keys its table entry declares; another key is the program's fault.
TEST(CommandArgs, OnlyDeclaredKeysAreRead) {
  const json args = {{"text", "t"}, {"textual", "u"}};
  // The third argument lists the declared keys, separated by blanks. A declared key that the
  // arguments lack, such as model, is an ordinary missing value.
  const CommandArgs a("cmd", args, "text model");
  EXPECT_EQ(*a.required<std::string>("text"), "t");
  EXPECT_FALSE(a.optional<std::string>("model")->has_value());
  // Keys are matched as whole words of the list: "tex" is part of a declared key, "textual" begins
  // with one and is even present in the arguments, "model text" joins two. All of them throw.
  for (const char* key : {"textual", "tex", "model text", ""})
    EXPECT_THROW((void)a.optional<std::string>(key), std::logic_error) << key;
  // An empty list declares nothing, so even a key that is present throws. That differs from
  // leaving the list out, as the test above does, where keys are read freely.
  EXPECT_THROW((void)CommandArgs("cmd", args, "").required<std::string>("text"), std::logic_error);
}

TEST(CommandArgs, HistoryFilterForms) {
  struct Case {
    const char* name;
    const char* filter;
    bool ok;
    HistoryFilterDto want;
  };
  // In an object, unknown keys are ignored and missing ones stay unset. An array is read by
  // position as query, source app and model, and must hold all three, with null for an unset one.
  const std::vector<Case> cases = {
      {"object", R"({"query": "q", "model": "m", "extra": 1})", true, {"q", std::nullopt, "m"}},
      {"nulls", R"({"query": null})", true, {}},
      {"array", R"(["q", "app", null])", true, {"q", "app", std::nullopt}},
      {"short array", R"(["q"])", false, {}},
      {"wrong kind", R"({"sourceApp": 3})", false, {}},
      {"not a record", R"("q")", false, {}},
  };
  for (const auto& c : cases) {
    const json args = {{"filter", json::parse(c.filter)}};
    auto read = CommandArgs("history_query", args).optional<HistoryFilterDto>("filter");
    // An assertion, not an expectation: the lines below take the value or the error according to
    // c.ok, and the other one would not be there.
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(read.error().starts_with("command history_query: argument `filter` is invalid"))
          << read.error();
      continue;
    }
    EXPECT_EQ(read->value().query, c.want.query) << c.name;
    EXPECT_EQ(read->value().source_app, c.want.source_app) << c.name;
    EXPECT_EQ(read->value().model, c.want.model) << c.name;
  }
}

}  // namespace
}  // namespace kivo::desktop
