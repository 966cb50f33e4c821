// Syntax rules and their messages, through the parsed-value entry (the record readers share the
// same parser, see record_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "kivo/json/json.hpp"

namespace {

// The marker "<ok>" matches no error text, so input that is wrongly accepted fails the comparison
// and shows up plainly.
std::string error_of(std::string_view text) {
  auto r = kivo::json::parse(text);
  return r.ok() ? std::string("<ok>") : r.error();
}

// Pins message and position together, since callers see both in one string.
TEST(JsonParse, SyntaxErrorsWithPositions) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"[1]\n[2]", "trailing characters at line 2 column 1"},
      {"[1,2]]", "trailing characters at line 1 column 6"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[\"ok\", \"\xC3\x28\"]", "invalid unicode code point at line 1 column 11"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"{\n  \"a\": 1,\n  \"b\": ?\n}", "expected value at line 3 column 8"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the table run on after a mismatch, and the streamed input tells which row
    // failed.
    EXPECT_EQ(error_of(c.text), c.message) << "input: " << c.text;
  }
}

// Covers both sides of the limit: 127 open containers are accepted and the 128th is refused.
TEST(JsonParse, NestingLimit) {
  std::string ok(127, '[');
  // The closing brackets matter: unclosed, the text would fail for another reason.
  ok += std::string(127, ']');
  EXPECT_TRUE(kivo::json::parse(ok).ok());
  std::string deep(200, '[');
  // The brackets are never closed, but the limit is hit before the end of the text. The 128th
  // bracket is the 128th byte, hence the column.
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 130; ++i) objects += "{\"a\":";
  // Each level takes five bytes, so 127 levels fill 635 and the next brace is byte 636.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

// Picks numbers at the edges where the parser switches between unsigned, signed and double, and
// surrounds the document with whitespace that must be ignored.
TEST(JsonParse, ValuesAndNumbers) {
  auto v = kivo::json::parse(
      " {\"s\": \"\\u00e9\\ud83d\\ude00\\/\\\"\", \"n\": [0, -0, 1.5e2, -7, 18446744073709551615, "
      "18446744073709551616, -9223372036854775808, 1e-400], \"b\": [true, false, null]}\r\n");
  ASSERT_TRUE(v.ok()) << v.error();
  // The first escape becomes two bytes, the surrogate pair four, and the escaped slash and quote
  // one each.
  EXPECT_EQ((*v)["s"], "\xC3\xA9\xF0\x9F\x98\x80/\"");
  const auto& n = (*v)["n"];
  EXPECT_TRUE(n[0].is_number_unsigned());
  // An integer cannot hold the sign of -0, so it has to arrive as a double; the next check looks
  // at the sign itself, as -0.0 equals 0.0.
  EXPECT_TRUE(n[1].is_number_float());
  EXPECT_TRUE(std::signbit(n[1].get<double>()));
  EXPECT_EQ(n[2].get<double>(), 150.0);
  EXPECT_EQ(n[3].get<std::int64_t>(), -7);
  // The largest unsigned 64-bit value must stay exact; one more, in the next check, becomes a
  // double.
  EXPECT_EQ(n[4].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(n[5].is_number_float());
  // The magnitude 2^63 fits only as a negative number.
  EXPECT_EQ(n[6].get<std::int64_t>(), INT64_MIN);
  // Too small for a double reads as zero and is no error.
  EXPECT_EQ(n[7].get<double>(), 0.0);
  EXPECT_EQ((*v)["b"], nlohmann::json::parse("[true,false,null]"));
}

// The same text is parsed under both policies, so only the policy can explain the different
// results.
TEST(JsonParse, RepeatedKeysKeepLastOrAreRefused) {
  auto last = kivo::json::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ((*last)["a"], 3);
  auto refused = kivo::json::parse(R"({"a":1,"b":2,"a":3})", kivo::json::DuplicateKeys::refuse);
  ASSERT_FALSE(refused.ok());
  // Column 16 is the closing quote of the second "a"; the value after it is not reached.
  EXPECT_EQ(refused.error(), "duplicate field `a` at line 1 column 16");
}

}  // namespace

namespace {

// Mutated documents never read out of bounds, every refusal carries a position, and the
// verdict matches an independent strict parser's.
TEST(JsonParse, MutatedDocumentsFailCleanly) {
  // Mixes nesting, number forms, literals, escapes, a surrogate pair and raw two-byte UTF-8, so
  // that small edits reach many branches of the parser.
  const std::string base =
      "{\"a\": [1, -2.5e3, true, null, \"x\\u00e9\\ud83d\\ude00\"], \"b\": {\"c\": \"\xC3\xA9\"}}";
  // A fixed seed repeats the same documents on each run, so a failure can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Uses bits 16 to 30, as the low bits of such a generator repeat after short periods.
    return (seed >> 16) & 0x7FFF;
  };
  // Holds structural characters, parts of literals and numbers, and single bytes that break UTF-8.
  const char alphabet[] = "{}[]\",:\\u0123456789eE.-+ntfalsr \n\t\xC3\xA9\xFF";
  for (int round = 0; round < 20000; ++round) {
    std::string doc = base;
    int edits = 1 + static_cast<int>(next() % 4);
    // An edit may erase what is left; the check on empty avoids a remainder by zero below.
    for (int e = 0; e < edits && !doc.empty(); ++e) {
      std::size_t at = next() % doc.size();
      // The subtraction leaves out the literal's terminating zero byte.
      char c = alphabet[next() % (sizeof alphabet - 1)];
      switch (next() % 3) {
        case 0: doc[at] = c; break;
        case 1: doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        // Removes one to three bytes; near the end, erase() takes just what remains.
        default: doc.erase(at, 1 + next() % 3); break;
      }
    }
    auto r = kivo::json::parse(doc);
    // Both parsers follow the same grammar: they agree on what is JSON and on its value.
    ASSERT_EQ(r.ok(), nlohmann::json::accept(doc)) << doc << (r.ok() ? "" : r.error());
    if (r.ok()) {
      // Agreement on validity is not enough: the trees must be equal too. Repeated keys do not
      // disturb this, as the default policy keeps the last one.
      EXPECT_EQ(*r, nlohmann::json::parse(doc)) << doc;
    } else {
      // Looks only for the position, because the other parser words its errors differently.
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << doc;
    }
  }
}

}  // namespace
