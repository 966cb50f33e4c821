/*
 * Pins down the exact text that the number formatters and the streaming Writer produce. The tests
 * drive a Writer through chained calls, where a key comes before each value in an object and each
 * begin is matched by an end, and then compare str() with the full expected output. Commas, line
 * breaks and indentation come from the writer, so one call sequence serves both layouts.
 */
#include "kivo/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "kivo/json/number.hpp"

namespace {

using kivo::json::Layout;
using kivo::json::Writer;

TEST(JsonNumbers, DoubleLayoutTable) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation runs from 0.00001 up to 1e15; 1e-6 and 1e16 already switch to an exponent.
  // Whole numbers keep ".0" so that they read back as floating point, and the digits are the
  // fewest that restore the same double, which is why 0.1 + 0.2 needs seventeen.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.85, "0.85"},
      {12.5, "12.5"},
      {20.0, "20.0"},
      {100.0, "100.0"},
      {-3.25, "-3.25"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1.2345e20, "1.2345e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e39, "1e39"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {90.0, "90.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kivo::json::format_f64(c.value), c.text) << c.text;
  }
  EXPECT_EQ(kivo::json::format_f64(std::nan("")), "NaN");
  EXPECT_EQ(kivo::json::format_f64(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(JsonNumbers, FloatUsesShortestSinglePrecisionDigits) {
  struct Case {
    float value;
    const char* text;
  };
  // The limits differ from those for double: 1e12 is still plain and 1e13 is not, while 1e-6 stays
  // plain and 1e-7 does not.
  const Case cases[] = {
      {0.1f, "0.1"},   {0.2f, "0.2"},       {1.0f, "1.0"},        {0.3f, "0.3"},
      {-2.5f, "-2.5"}, {1e13f, "1e13"},     {1e12f, "1000000000000.0"},
      {1e-6f, "0.000001"}, {1e-7f, "1e-7"},  {3.4028235e38f, "3.4028235e38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kivo::json::format_f32(c.value), c.text) << c.text;
  }
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
  Writer w;
  // The formatters can spell NaN and inf, but JSON has no such numbers, so the writer has to put
  // null in their place.
  w.begin_array()
      .f64(std::nan(""))
      .f64(std::numeric_limits<double>::infinity())
      .f32(-std::numeric_limits<float>::infinity())
      .f32(0.1f)
      .end_array();
  EXPECT_EQ(w.str(), "[null,null,null,0.1]");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  Writer w;
  w.string("a\"b\\c/d\n\t\b\f\r\x01\x1f\x7f é 日本");
  EXPECT_EQ(w.str(), "\"a\\\"b\\\\c/d\\n\\t\\b\\f\\r\\u0001\\u001f\x7f é 日本\"");
  Writer nul;
  // The explicit length of 3 keeps the NUL inside the view; without it the string would end after
  // "x".
  nul.string(std::string_view("x\0y", 3));
  EXPECT_EQ(nul.str(), "\"x\\u0000y\"");
}

TEST(JsonWriter, ReplacesIllFormedUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A truncated but so far valid prefix such as E6 97 becomes one replacement, while bytes that
  // cannot form a character are replaced one by one. The literal after \xFF is split because "b"
  // would otherwise be read as another hex digit.
  const Case cases[] = {
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},                              // truncated at the end
      {"\xE6\x97" "x", fffd + "x"},                // truncated three-byte form: one replacement
      {"\xC0\xAF", fffd + fffd},                   // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},        // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.string(c.in);
    EXPECT_EQ(w.str(), "\"" + c.out + "\"") << c.in;
  }
  Writer k;
  // Keys need the same repair as string values, or the output would not be valid UTF-8.
  k.begin_object().key("\xFF").u64(1).end_object();
  EXPECT_EQ(k.str(), "{\"" + fffd + "\":1}");
}

void write_sample(Writer& w) {
  w.begin_object();
  w.key("name").string("Mail");
  w.key("on").boolean(true);
  w.key("days").u64(90);
  w.key("scale").f64(1);
  w.key("list").begin_array().string("a").begin_object().key("x").null().end_object().end_array();
  w.key("empty").begin_array().end_array();
  w.key("map").begin_object().end_object();
  w.end_object();
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  Writer pretty(Layout::pretty);
  write_sample(pretty);
  // Empty containers stay on one line even in the pretty layout.
  EXPECT_EQ(pretty.str(),
            "{\n"
            "  \"name\": \"Mail\",\n"
            "  \"on\": true,\n"
            "  \"days\": 90,\n"
            "  \"scale\": 1.0,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"map\": {}\n"
            "}");
  Writer compact;
  write_sample(compact);
  EXPECT_EQ(compact.str(),
            R"({"name":"Mail","on":true,"days":90,"scale":1.0,"list":["a",{"x":null}],"empty":[],"map":{}})");
}

TEST(JsonWriter, WriterAtDepthIndentsAsNested) {
  // A record written on its own at depth 1 matches its place inside a larger document.
  Writer inner(Layout::pretty, 1);
  // The starting depth indents the lines after the first: members get four spaces and the closing
  // brace two. The opening brace gets none, because it follows a key in the larger document.
  inner.begin_object().key("id").string("g").end_object();
  EXPECT_EQ(inner.str(), "{\n    \"id\": \"g\"\n  }");

  Writer outer(Layout::pretty);
  outer.begin_object().key("glossaries");
  EXPECT_EQ(outer.depth(), 1);
  outer.begin_object().key("id").string("g").end_object().end_object();
  EXPECT_EQ(outer.str(), "{\n  \"glossaries\": {\n    \"id\": \"g\"\n  }\n}");

  Writer empty(Layout::pretty);
  empty.begin_array().end_array();
  EXPECT_EQ(empty.str(), "[]");
}

TEST(JsonWriter, MapsInByteOrder) {
  // The unordered map has no order of its own, so the writer must sort. C3 A9 comes last only if
  // bytes compare as unsigned.
  std::unordered_map<std::string, std::string> m{{"b", "1"}, {"A", "2"}, {"a", "3"}, {"\xC3\xA9", "4"}};
  Writer w;
  kivo::json::write_map(w, m, [](Writer& wr, const std::string& v) { wr.string(v); });
  EXPECT_EQ(w.str(), "{\"A\":\"2\",\"a\":\"3\",\"b\":\"1\",\"\xC3\xA9\":\"4\"}");
}

TEST(JsonWriter, WritesParsedValues) {
  auto v = nlohmann::json::parse(R"({"b":[1,-2,2.5,1e16],"a":{"x":null,"y":"\u00e9"}})");
  // A whole number held as floating point must stay one and come out as 3.0, not 3.
  v["c"] = 3.0;
  Writer w;
  w.value(v);
  EXPECT_EQ(w.str(), "{\"a\":{\"x\":null,\"y\":\"\xC3\xA9\"},\"b\":[1,-2,2.5,1e16],\"c\":3.0}");
}

}  // namespace
