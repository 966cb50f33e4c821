/*
 * Pins down how a failed HTTP exchange becomes a CoreError and which text is displayed for it.
 * classify_http_error takes a status, a response body and an optional delay; the retry-after
 * functions read such a delay from headers, while the excerpt and model name functions turn a body
 * into the text an error carries. Those functions also have tests of their own, so a broken rule
 * there can show up both in its own table and in the classifier's. The tests share no state, and
 * the larger ones walk a table of cases with a trace that names the failing row.
 */
#include "kivo/core/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::core {
namespace {

using std::chrono::seconds;

// The 18 rows hold one error for each ordinal from 0 to 17. Errors that carry a text or a status
// show it, as in "（HTTP 503）", while the delay of 7 s and the limit of 30 s leave no trace in
// their texts.
TEST(CoreErrorDisplay, EveryKindHasItsFixedTextAndOrdinal) {
  struct Case {
    CoreError error;
    std::uint8_t ordinal;
    std::string_view name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {CoreError::missing_api_key(), 0, "MissingApiKey", "尚未配置 API Key"},
      {CoreError::invalid_api_key(), 1, "InvalidApiKey", "API Key 无效或已失效"},
      {CoreError::quota_exceeded(), 2, "QuotaExceeded", "额度或余额不足"},
      {CoreError::rate_limited(seconds(7)), 3, "RateLimited", "请求过于频繁"},
      {CoreError::timeout(seconds(30)), 4, "Timeout", "请求超时"},
      {CoreError::provider_server_error(503), 5, "ProviderServerError",
       "供应商服务异常（HTTP 503）"},
      {CoreError::network_unreachable("connection refused"), 6, "NetworkUnreachable",
       "网络不可达：connection refused"},
      {CoreError::region_unavailable(), 7, "RegionUnavailable", "当前地区不可用"},
      {CoreError::model_unavailable("gpt-x"), 8, "ModelUnavailable", "模型不可用：gpt-x"},
      {CoreError::context_too_long(), 9, "ContextTooLong", "请求超出模型上下文长度"},
      {CoreError::unexpected_response("HTTP 418：（空响应体）"), 10, "UnexpectedResponse",
       "响应格式不符合预期：HTTP 418：（空响应体）"},
      {CoreError::cancelled(), 11, "Cancelled", "请求已取消"},
      {CoreError::target_app_changed(), 12, "TargetAppChanged", "目标应用已切换，已放弃替换原文"},
      {CoreError::write_back_failed("粘贴失败"), 13, "WriteBackFailed", "写回原文失败：粘贴失败"},
      {CoreError::output_truncated(), 14, "OutputTruncated",
       "译文不完整（输出被截断），已放弃替换原文"},
      {CoreError::missing_base_url(), 15, "MissingBaseUrl", "自定义端点还没填 Base URL"},
      {CoreError::missing_azure_endpoint(), 16, "MissingAzureEndpoint",
       "Azure OpenAI 还没填资源终结点"},
      {CoreError::no_model_configured(), 17, "NoModelConfigured", "没有可用的模型配置"},
  };
  // Ties the table to the number of kinds: raising kCoreErrorKindCount without adding a row fails
  // here. ASSERT ends the test before the loop, so an incomplete table is reported once and not
  // row by row.
  ASSERT_EQ(cases.size(), kCoreErrorKindCount);
  for (const auto& c : cases) {
    // The expectations below are shared by all rows, so their line numbers alone would not tell
    // which error failed.
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.error.ordinal(), c.ordinal);
    EXPECT_EQ(core_error_kind_name(c.error.kind()), c.name);
    EXPECT_EQ(core_error_display(c.error), c.text);
    // The free function and the member must give the same text, so a change to one has to reach
    // the other.
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(CoreErrorDisplay, CarriedValuesAreKeptButDelaysNeverShown) {
  const auto rl = CoreError::rate_limited(seconds(42));
  // The getter returns an optional, so this fails for a missing delay as well as for a wrong one.
  EXPECT_EQ(rl.retry_after(), seconds(42));
  EXPECT_EQ(CoreError::rate_limited().retry_after(), std::nullopt);
  const auto t = CoreError::timeout(std::chrono::milliseconds(1500));
  // 1500 ms is not a whole number of seconds: a limit cut to seconds would come back as 1 s and
  // fail here.
  EXPECT_EQ(t.timeout_limit(), std::chrono::milliseconds(1500));
  EXPECT_EQ(t.display(), "请求超时");
  // Texts are carried unchanged, braces included (no second formatting pass).
  EXPECT_EQ(CoreError::network_unreachable("{} 100%").display(), "网络不可达：{} 100%");
  EXPECT_EQ(CoreError::provider_server_error(500).status(), 500);
  // Equality covers the carried delay and not just the kind. The classifier table relies on this
  // when it compares whole errors.
  EXPECT_NE(CoreError::rate_limited(seconds(1)), CoreError::rate_limited(seconds(2)));
}

// Repeats the unit, so the count is in characters as long as the unit is a single one. The byte
// length is chars times the unit's size: 200 times "错" is 600 bytes in UTF-8.
std::string long_text(std::size_t chars, std::string_view unit = "x") {
  std::string s;
  for (std::size_t i = 0; i < chars; ++i) s += unit;
  return s;
}

// Rows whose status and body point to different errors fix the order of the rules. A 503 stays a
// server error despite insufficient_quota, a quota phrase beats 429, 429 beats a key phrase, and a
// context phrase beats 401. Phrases count whatever the status, even on a 200, as long as no
// earlier rule has matched; the status table decides when no phrase does.
TEST(ClassifyHttpError, FirstMatchingRuleDecides) {
  struct Case {
    const char* what;
    std::uint16_t status;
    std::string body;
    // Handed to the classifier in each row, but it reaches the result just where the expected
    // error is rate_limited. The quota row with 429 and 7 s must drop it.
    std::optional<seconds> retry_after;
    CoreError expected;
  };
  // The name stands between backquotes inside the JSON message, and the expected error carries it
  // without them. The type member says invalid_request_error, yet the phrase in the message
  // decides.
  const std::string model_msg =
      R"({"error":{"message":"The model `gpt-9-turbo` does not exist","type":"invalid_request_error"}})";
  const std::vector<Case> cases = {
      {"5xx beats every phrase", 503, R"({"error":{"code":"insufficient_quota"}})", std::nullopt,
       CoreError::provider_server_error(503)},
      {"500 with empty body", 500, "", std::nullopt, CoreError::provider_server_error(500)},
      {"599 is still a server error", 599, "rate", std::nullopt,
       CoreError::provider_server_error(599)},
      {"quota phrase beats 429", 429, "You exceeded your quota: insufficient_quota", seconds(7),
       CoreError::quota_exceeded()},
      {"quota phrase in capitals", 400, "INSUFFICIENT BALANCE", std::nullopt,
       CoreError::quota_exceeded()},
      {"credit balance", 400, "Your credit balance is too low", std::nullopt,
       CoreError::quota_exceeded()},
      {"arrear", 403, "account in arrears", std::nullopt, CoreError::quota_exceeded()},
      {"exceeded_current_quota_error", 200, "exceeded_current_quota_error", std::nullopt,
       CoreError::quota_exceeded()},
      {"429 with empty body keeps the delay", 429, "", seconds(7),
       CoreError::rate_limited(seconds(7))},
      {"429 without a delay", 429, "", std::nullopt, CoreError::rate_limited()},
      {"429 beats key phrase", 429, "invalid_api_key", std::nullopt, CoreError::rate_limited()},
      {"resource_exhausted on 400", 400, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})", seconds(3),
       CoreError::rate_limited(seconds(3))},
      {"key phrase", 400, "Incorrect API key provided", std::nullopt, CoreError::invalid_api_key()},
      {"google key phrase", 400, "API key not valid. Please pass a valid API key.", std::nullopt,
       CoreError::invalid_api_key()},
      {"anthropic auth", 400, R"({"type":"authentication_error"})", std::nullopt,
       CoreError::invalid_api_key()},
      {"invalid x-api-key", 400, "invalid x-api-key", std::nullopt, CoreError::invalid_api_key()},
      {"region in capitals", 400, "REGION NOT SUPPORTED", std::nullopt,
       CoreError::region_unavailable()},
      {"region unsupported", 403, "User location / region is unsupported", std::nullopt,
       CoreError::region_unavailable()},
      {"region restricted", 400, "This region is restricted", std::nullopt,
       CoreError::region_unavailable()},
      {"bare region goes to the status table", 400, "region", std::nullopt,
       CoreError::unexpected_response("region")},
      {"context phrase beats status 401", 401, "context_length_exceeded", std::nullopt,
       CoreError::context_too_long()},
      {"maximum context", 400, "This model's maximum context length is 8192 tokens", std::nullopt,
       CoreError::context_too_long()},
      {"too many tokens", 413, "Too many tokens", std::nullopt, CoreError::context_too_long()},
      {"model phrase with backquoted name", 404, model_msg, std::nullopt,
       CoreError::model_unavailable("gpt-9-turbo")},
      {"model phrase on a 400 with plain text", 400, "Unknown model", std::nullopt,
       CoreError::model_unavailable("未知")},
      {"model name read from the original case", 400,
       R"({"error":{"message":"model_not_found: 'GPT-X'"}})", std::nullopt,
       CoreError::model_unavailable("GPT-X")},
      {"404 with /error/model blanks kept", 404, R"({"error":{"model":"  my-model  "}})",
       std::nullopt, CoreError::model_unavailable("  my-model  ")},
      {"404 plain text", 404, "Not Found", std::nullopt, CoreError::model_unavailable("未知")},
      {"400 excerpt alone", 400, "  bad request  ", std::nullopt,
       CoreError::unexpected_response("bad request")},
      {"400 empty", 400, "", std::nullopt, CoreError::unexpected_response("（空响应体）")},
      {"401", 401, "nope", std::nullopt, CoreError::invalid_api_key()},
      {"403", 403, "", std::nullopt, CoreError::invalid_api_key()},
      {"402", 402, "", std::nullopt, CoreError::quota_exceeded()},
      {"408 zero limit", 408, "", std::nullopt, CoreError::timeout(seconds(0))},
      {"451", 451, "", std::nullopt, CoreError::region_unavailable()},
      {"418 empty", 418, "", std::nullopt,
       CoreError::unexpected_response("HTTP 418：（空响应体）")},
      {"302 with text", 302, "moved", std::nullopt,
       CoreError::unexpected_response("HTTP 302：moved")},
      {"delay ignored outside rate limiting", 400, "x", seconds(9),
       CoreError::unexpected_response("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CoreError got = classify_http_error(c.status, c.body, c.retry_after);
    // Comparing the names first makes a wrong kind readable in the output. The next check also
    // covers the carried text, status or delay, which can differ while the kinds agree.
    EXPECT_EQ(core_error_kind_name(got.kind()), core_error_kind_name(c.expected.kind()));
    EXPECT_EQ(got, c.expected) << got.display();
  }
  // Follows one error through all the layers: the empty body becomes the placeholder excerpt, the
  // classifier puts "HTTP 418：" before it, and display adds its own prefix. A 400 differs in the
  // middle step, as its excerpt stands without the status.
  EXPECT_EQ(classify_http_error(418, "", std::nullopt).display(),
            "响应格式不符合预期：HTTP 418：（空响应体）");
  EXPECT_EQ(classify_http_error(503, "", std::nullopt).display(), "供应商服务异常（HTTP 503）");
}

// The byte 0xFF cannot occur in valid UTF-8, and 0xC3 starts a two-byte character that the end of
// the text leaves incomplete. Both a stray byte and a cut-off character are therefore covered.
TEST(ClassifyHttpError, LowerCasesUnicodeAndToleratesBrokenUtf8) {
  // Full lower-casing maps non-ASCII letters too; phrases around them still match.
  EXPECT_EQ(classify_http_error(400, "ÄÖ INVALID_API_KEY ÉÈ", std::nullopt).kind(),
            CoreErrorKind::InvalidApiKey);
  // Invalid bytes neither crash nor hide a phrase.
  EXPECT_EQ(classify_http_error(400, "\xff\xfe context length \xc3", std::nullopt).kind(),
            CoreErrorKind::ContextTooLong);
  // An excerpt of broken bytes is still valid UTF-8.
  const auto e = classify_http_error(418, "ab\xff", std::nullopt);
  // The bytes EF BF BD are U+FFFD, the replacement character, standing in for the single broken
  // byte while "ab" before it is kept.
  EXPECT_EQ(e.text(), "HTTP 418：ab\xEF\xBF\xBD");
}

// A value is a run of digits with at most one leading plus and with blanks or tabs around it.
// Anything else gives no delay, including fractions, units and the HTTP date form.
TEST(RetryAfter, ValueRules) {
  struct Case {
    std::string value;
    // No value and zero seconds are different results: "0" is a valid delay, while an empty or
    // blank value gives none.
    std::optional<seconds> expected;
  };
  // The two long numbers mark the upper edge. 18446744073709551615 is the largest unsigned 64-bit
  // value; it still parses, but is clamped to the signed maximum that the expected seconds hold.
  // One more no longer fits and is rejected, not clamped. The no-break space (C2 A0) shows that
  // trimming here is narrower than in error_excerpt, which drops the ideographic space too.
  const std::vector<Case> cases = {
      {"7", seconds(7)},
      {"+7", seconds(7)},
      {" \t7 ", seconds(7)},
      {"0", seconds(0)},
      {"007", seconds(7)},
      {"18446744073709551615", seconds(std::numeric_limits<std::int64_t>::max())},
      {"18446744073709551616", std::nullopt},
      {"7.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++7", std::nullopt},
      {"7 s", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"7\x01", std::nullopt},
      {"7\xc2\xa0", std::nullopt},
  };
  for (const auto& c : cases) {
    // The prefix keeps the trace recognisable for the rows whose value is empty or blank.
    SCOPED_TRACE("value: " + c.value);
    EXPECT_EQ(retry_after_value_seconds(c.value), c.expected);
  }
}

// An empty list and a list without the header both give no delay, the same result as a header that
// cannot be read, so a caller cannot tell these cases apart.
TEST(RetryAfter, TakesTheFirstHeaderWhateverItsCase) {
  EXPECT_EQ(retry_after_seconds({}), std::nullopt);
  EXPECT_EQ(retry_after_seconds({{"content-type", "text/plain"}}), std::nullopt);
  EXPECT_EQ(retry_after_seconds({{"Content-Type", "x"}, {"Retry-After", "12"}}), seconds(12));
  // Only the first one counts, even when it is malformed.
  EXPECT_EQ(retry_after_seconds({{"retry-after", "soon"}, {"RETRY-AFTER", "5"}}), std::nullopt);
  EXPECT_EQ(retry_after_seconds({{"retry-after", "3"}, {"retry-after", "5"}}), seconds(3));
}

// The text is trimmed first, then counted, and the ellipsis is added only when something was cut.
// The limit does not include it: 201 characters become 200 plus the ellipsis, which is again 201.
TEST(ErrorExcerpt, CutsAt200CharactersNotBytes) {
  EXPECT_EQ(error_excerpt(""), "（空响应体）");
  // A body made up of blanks is treated like an empty one, because the check for emptiness sees
  // the trimmed text.
  EXPECT_EQ(error_excerpt(" \n\t\u3000 "), "（空响应体）");  // ideographic space is white space
  EXPECT_EQ(error_excerpt(long_text(250)), long_text(200) + "…");
  EXPECT_EQ(error_excerpt(long_text(200)), long_text(200));
  EXPECT_EQ(error_excerpt(long_text(201)), long_text(200) + "…");
  // Blanks around the text count for neither the limit nor the excerpt.
  EXPECT_EQ(error_excerpt("   " + long_text(200) + "\n\n"), long_text(200));
  // Multi-byte characters are counted as one each and never split.
  EXPECT_EQ(error_excerpt(long_text(200, "错")), long_text(200, "错"));
  // The input is 615 bytes and the kept part 600. A limit of 200 bytes would fall inside a
  // three-byte character, after 66 whole ones.
  EXPECT_EQ(error_excerpt(long_text(205, "错")), long_text(200, "错") + "…");
  // This character takes four bytes in UTF-8 and two units in UTF-16, so counting either of those
  // instead of code points would cut too early.
  EXPECT_EQ(error_excerpt(long_text(250, "😀")), long_text(200, "😀") + "…");
}

// A non-blank string in error.model wins and keeps its blanks. Otherwise the message is searched
// for a quoted name, by kind of quote and not by position: backquotes, then apostrophes, then
// double quotes. For 'a' `b` "c" the result is b, although 'a' comes first. A quoted name is
// trimmed, and a blank one passes the search on to the next kind.
TEST(ModelNameFromErrorBody, ReadsModelThenQuotedMessage) {
  struct Case {
    const char* what;
    std::string body;
    // No value means that the body names no model, which covers text that is not JSON and members
    // of the wrong type.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"not json", "model `x` does not exist", std::nullopt},
      {"empty", "", std::nullopt},
      {"model member untrimmed", R"({"error":{"model":" m1 ","message":"`m2`"}})", " m1 "},
      {"blank model falls to the message", R"({"error":{"model":"  ","message":"`m2`"}})", "m2"},
      {"non-string model falls to the message", R"({"error":{"model":5,"message":"'m3'"}})", "m3"},
      {"backquotes first", R"({"error":{"message":"'a' `b` \"c\""}})", "b"},
      {"unpaired backquote, then apostrophes",
       R"({"error":{"message":"bad ` tick, model 'gpt-x' missing"}})", "gpt-x"},
      {"double quotes last", R"({"error":{"message":"The model \"m4\" is gone"}})", "m4"},
      {"name trimmed", R"({"error":{"message":"model ` m5 ` x"}})", "m5"},
      {"only blank quotes", R"({"error":{"message":"` ` and ' ' and \" \""}})", std::nullopt},
      {"blank backquotes then a real name", R"({"error":{"message":"`  ` then 'm6'"}})", "m6"},
      {"message not a string", R"({"error":{"message":["`m`"]}})", std::nullopt},
      {"error not an object", R"({"error":"`m`"})", std::nullopt},
      {"top-level array", R"([{"error":{"model":"m"}}])", std::nullopt},
      {"non-ascii name", R"({"error":{"message":"模型 `通义-max` 不存在"}})", "通义-max"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(model_name_from_error_body(c.body), c.expected);
  }
  // The fallback is the same text that the classifier table expects for a model error whose body
  // gives no name, such as the plain "Not Found".
  EXPECT_EQ(model_name_or_unknown(std::nullopt), "未知");
  EXPECT_EQ(model_name_or_unknown(std::string("m")), "m");
}

}  // namespace
}  // namespace kivo::core
