/*
 * Tests how one streamed payload becomes events, and how those events change a running outcome.
 * stream_payload_events reads a payload according to its wire kind and returns text, usage,
 * finish, done or error events in order; unreadable payloads return none. apply_stream_payload
 * feeds such events into a StreamOutcome, calls the delta callback for text and reports whether
 * the stream has ended. Most tests render events as short strings and compare the full list, so an
 * extra, missing or reordered event fails. One test checks the payload reader against
 * nlohmann::json on generated input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "kivo/core/stream.hpp"

namespace kivo::core {
namespace {

using Strings = std::vector<std::string>;
constexpr auto kOpenAi = WireKind::OpenAiCompatible;
constexpr auto kAzure = WireKind::AzureOpenAi;
constexpr auto kAnthropic = WireKind::Anthropic;
constexpr auto kGemini = WireKind::Gemini;

// One line per event, easy to read in a failure message.
Strings describe(const std::vector<StreamEvent>& events) {
  Strings out;
  for (const StreamEvent& e : events) {
    // get_if gives null when the variant holds another type, so each event takes at most one
    // branch.
    if (auto* t = std::get_if<StreamText>(&e)) {
      out.push_back("text:" + t->text);
    } else if (auto* u = std::get_if<StreamUsage>(&e)) {
      // The "~" marks estimated counts, so an expectation without it also checks that the flag is
      // off.
      out.push_back("usage:" + std::to_string(u->usage.input_tokens) + "/" +
                    std::to_string(u->usage.output_tokens) + (u->usage.estimated ? "~" : ""));
    } else if (std::holds_alternative<StreamDone>(e)) {
      out.push_back("done");
    } else if (auto* f = std::get_if<StreamFinish>(&e)) {
      out.push_back(f->truncated ? "finish:cut" : "finish:ok");
    } else if (auto* err = std::get_if<StreamError>(&e)) {
      out.push_back("error:" + std::string(core_error_kind_name(err->error.kind())) + ":" +
                    err->error.text());
    }
  }
  return out;
}

// The want list is complete and ordered. An empty list means that the payload is skipped without
// an error event.
struct Case {
  WireKind wire;
  std::string payload;
  Strings want;
};

// Failures do not stop the loop, so one run reports each bad case along with its wire number and
// payload.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(describe(stream_payload_events(c.wire, c.payload)), c.want)
        << "wire " << static_cast<int>(c.wire) << ", payload " << c.payload;
  }
}

TEST(StreamPayload, EndMarkerBlankAndNonJsonPayloadsOnEveryWire) {
  std::vector<Case> cases;
  for (WireKind wire : {kOpenAi, kAzure, kAnthropic, kGemini}) {
    cases.push_back({wire, "[DONE]", {"done"}});
    cases.push_back({wire, " \t[DONE]\r\n ", {"done"}});
    cases.push_back({wire, "\xC2\xA0[DONE]\xE3\x80\x80", {"done"}});  // Unicode blanks
    // The end marker is case-sensitive; in lower case it is just another payload that is not JSON.
    cases.push_back({wire, "[done]", {}});
    cases.push_back({wire, "", {}});
    cases.push_back({wire, "  \n", {}});
    cases.push_back({wire, "keep-alive", {}});
    cases.push_back({wire, "{\"choices\":", {}});
    // Trailing text spoils the whole document. Without that rule the Anthropic wire would read a
    // valid message_stop and report done.
    cases.push_back({wire, "{\"type\":\"message_stop\"} x", {}});
    cases.push_back({wire, "[1,2,]", {}});
    // This is valid JSON, but a bare number has no members to read and so gives no events.
    cases.push_back({wire, "42", {}});
  }
  run_cases(cases);
}

TEST(StreamPayload, OpenAiCompatibleAndAzureChunks) {
  std::vector<Case> cases;
  for (WireKind wire : {kOpenAi, kAzure}) {
    // Empty content gives no text event, and a usage object whose counts are both zero gives no
    // usage event. "length" and "content_filter" count as a cut finish, "stop" and "tool_calls" as
    // a normal one, and null as no finish at all. Only an error object with a message takes over;
    // a plain string under "error" is ignored and the text still comes through. Choices given as
    // an object with the key "0" are read like an array.
    const std::vector<Case> per_wire = {
        {wire,
         R"({"choices":[{"index":0,"delta":{"content":""}}],"usage":{"prompt_tokens":12}})",
         {"usage:12/0"}},
        {wire, R"({"choices":[{"delta":{"content":"Hi"},"finish_reason":null}]})", {"text:Hi"}},
        {wire,
         R"({"choices":[{"delta":{"content":"a"},"finish_reason":"length"}]})",
         {"text:a", "finish:cut"}},
        {wire, R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})", {"finish:cut"}},
        {wire, R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", {"finish:ok"}},
        {wire, R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})", {"finish:ok"}},
        {wire,
         R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
         {"usage:3/4"}},
        {wire,
         R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":0,"completion_tokens":0}})",
         {"text:x"}},
        // An error beats everything else in the payload.
        {wire,
         R"({"choices":[{"delta":{"content":"x"}}],"error":{"message":"boom"}})",
         {"error:UnexpectedResponse:boom"}},
        {wire, R"({"error":"plain","choices":[{"delta":{"content":"x"}}]})", {"text:x"}},
        // Only the first choice counts; only strings are text.
        {wire, R"({"choices":[{"delta":{}},{"delta":{"content":"second"}}]})", {}},
        {wire, R"({"choices":[{"delta":{"content":5}}]})", {}},
        {wire, R"({"choices":{"0":{"delta":{"content":"obj"}}}})", {"text:obj"}},
        // Escapes are decoded, escaped member names match, the last repeated member counts.
        {wire,
         R"({"choices":[{"delta":{"cont\u0065nt":"\"a\\b\/\n\t\u00e9\ud83d\ude00"}}]})",
         {"text:\"a\\b/\n\té\xF0\x9F\x98\x80"}},
        {wire, R"({"choices":[{"delta":{"content":"first","content":"last"}}]})", {"text:last"}},
        {wire, R"({"choices":[{"delta":{"content":"\ud83d"}}]})", {}},  // lone surrogate: not JSON
        {wire, "{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}", {}},  // raw control character
    };
    cases.insert(cases.end(), per_wire.begin(), per_wire.end());
  }
  run_cases(cases);
}

// The payload reader must accept exactly the documents a general JSON reader
// accepts and decode the same text: compared on generated near-JSON values.
TEST(StreamPayload, AgreesWithAGeneralJsonReader) {
  // The pieces are mostly JSON syntax, so random joins often land close to valid documents. Some
  // are traps: a number with a leading zero, a raw control character, halves of a surrogate pair,
  // and exponents beyond the range of a double.
  const char* const atoms[] = {
      "{",       "}",       "[",    "]",  ",",  ":",           "\"",        "\\",   "u",
      "0",       "1",       "-",    ".",  "e",  "E",           "+",         "true", "false",
      "null",    " ",       "\n",   "\t", "a",  "\"content\"", "\"delta\"", "01",   "\\u00e9",
      "\\ud83d", "\\ude00", "\x01", "é",  "\r", "\"x\"",       "\\n",       "\\/",
      "1e400",   "-1e400"};
  // The fixed seed repeats the same inputs on each run. Taking remainders of the raw output keeps
  // them equal across standard libraries, which distribution classes do not promise.
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string value;
    // Draws zero to seven pieces. Zero leaves the member without a value, which makes the document
    // invalid.
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) {
      value += atoms[rng() % std::size(atoms)];
    }
    // Odd rounds put the value where text is read. Even rounds put it in an unrelated member after
    // good content, so the reader must still reject the document when a part it does not need is
    // broken.
    const std::string payload =
        i % 2 ? R"({"choices":[{"delta":{"content":)" + value + "}}]}"
              : R"({"choices":[{"delta":{"content":"ok"}}],"x":)" + value + "}";
    std::optional<std::string> want;
    // The last argument turns exceptions off, so a malformed payload comes back as a discarded
    // value.
    const auto reference = nlohmann::json::parse(payload, nullptr, false);
    if (!reference.is_discarded()) {
      ++accepted;
      // A missing path yields null instead of throwing. The payload begins with a brace, so a
      // parsed document is an object, which this call requires.
      const auto text = reference.value(nlohmann::json::json_pointer("/choices/0/delta/content"),
                                        nlohmann::json());
      // Empty strings and values that are not strings expect no event, as on the real wire.
      if (text.is_string() && !text.get<std::string>().empty()) want = text.get<std::string>();
    }
    const Strings got = describe(stream_payload_events(kOpenAi, payload));
    // Stops at the first disagreement and prints its payload, rather than repeating one cause
    // across thousands of rounds.
    ASSERT_EQ(got, want ? Strings{"text:" + *want} : Strings{}) << payload;
  }
  EXPECT_GT(accepted, 500);  // the generator reaches valid documents too
}

TEST(StreamPayload, CountsAreNonNegativeIntegersCutToThirtyTwoBits) {
  // The completion count stays at 1 so that the usage event still appears when the prompt count
  // reads as zero; on this wire 0/0 would produce no event.
  auto usage_of = [](const std::string& n) {
    return describe(stream_payload_events(
        kOpenAi, R"({"choices":[],"usage":{"prompt_tokens":)" + n + R"(,"completion_tokens":1}})"));
  };
  EXPECT_EQ(usage_of("12"), Strings{"usage:12/1"});
  EXPECT_EQ(usage_of("4294967301"), Strings{"usage:5/1"});  // 2^32 + 5
  // This is 2^64 - 1, whose low 32 bits are all ones, hence 4294967295.
  EXPECT_EQ(usage_of("18446744073709551615"), Strings{"usage:4294967295/1"});
  // The first value is 2^64, one past the unsigned 64-bit range, and reads as zero rather than
  // wrapping. A fraction, exponent or minus sign also disqualifies a number, even when its value
  // is whole as in 12.0.
  for (const char* zero : {"18446744073709551616", "12.0", "1e2", "-3", "-0", "\"12\"", "null"}) {
    EXPECT_EQ(usage_of(zero), Strings{"usage:0/1"}) << zero;
  }
}

TEST(StreamPayload, AnthropicEvents) {
  // Unlike the OpenAI wire, message_start and message_delta report usage even when it is absent,
  // as 0/0. The start event finds its counts either inside "message" or at the top level.
  // "max_tokens" and "refusal" give a cut finish, while a null stop reason gives none. An error
  // event without a message gets a fixed fallback text. A missing type, or one that is not a
  // string, yields nothing.
  run_cases({
      {kAnthropic,
       R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":25,"output_tokens":1}}})",
       {"usage:25/1"}},
      {kAnthropic, R"({"type":"message_start","usage":{"input_tokens":3}})", {"usage:3/0"}},
      {kAnthropic, R"({"type":"message_start"})", {"usage:0/0"}},
      {kAnthropic,
       R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":15}})",
       {"usage:0/15", "finish:ok"}},
      {kAnthropic,
       R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})",
       {"usage:0/0", "finish:cut"}},
      {kAnthropic,
       R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})",
       {"usage:0/0", "finish:cut"}},
      {kAnthropic, R"({"type":"message_delta","delta":{"stop_reason":null}})", {"usage:0/0"}},
      {kAnthropic,
       R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})",
       {"text:Hi"}},
      {kAnthropic, R"({"type":"content_block_delta","delta":{"text":""}})", {}},
      {kAnthropic, R"({"type":"content_block_delta","delta":{"partial_json":"{"}})", {}},
      {kAnthropic, R"({"type":"message_stop"})", {"done"}},
      {kAnthropic,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       {"error:UnexpectedResponse:Overloaded"}},
      {kAnthropic, R"({"type":"error"})", {"error:UnexpectedResponse:流式响应中返回错误"}},
      {kAnthropic, R"({"type":"ping"})", {}},
      {kAnthropic, R"({"type":7})", {}},
      {kAnthropic, R"({"delta":{"text":"no type"}})", {}},
      {kAnthropic, R"(["message_stop"])", {}},
      // OpenAI shapes mean nothing on this wire, and the other way round.
      {kAnthropic, R"({"choices":[{"delta":{"content":"x"}}]})", {}},
      {kOpenAi, R"({"type":"message_stop"})", {}},
  });
}

TEST(StreamPayload, GeminiChunks) {
  // This fragment leaves the candidate, the array and the outer object open. Each case adds its
  // finish reason and the closing brackets, plus usage where it is wanted.
  const std::string text_and_usage =
      R"("candidates":[{"content":{"parts":[{"text":"Hallo"}],"role":"model"})";
  // Events come out as text, then usage, then finish or error. That order lets a SAFETY stop
  // deliver its text and counts before the error. MAX_TOKENS is a cut finish, and
  // FINISH_REASON_UNSPECIFIED produces no finish event. Of several parts, only the first one's
  // text is taken. Prompt feedback is an error only when it carries a blockReason.
  run_cases({
      {kGemini,
       R"({"candidates":[{"content":{"parts":[{"text":"Hallo"}]}}],"usageMetadata":{"promptTokenCount":9}})",
       {"text:Hallo", "usage:9/0"}},
      {kGemini, "{" + text_and_usage + R"(,"finishReason":"STOP"}]})", {"text:Hallo", "finish:ok"}},
      {kGemini,
       "{" + text_and_usage + R"(,"finishReason":"MAX_TOKENS"}]})",
       {"text:Hallo", "finish:cut"}},
      {kGemini,
       "{" + text_and_usage + R"(,"finishReason":"FINISH_REASON_UNSPECIFIED"}]})",
       {"text:Hallo"}},
      {kGemini,
       "{" + text_and_usage +
           R"(,"finishReason":"SAFETY"}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":1}})",
       {"text:Hallo", "usage:5/1", "error:UnexpectedResponse:Gemini 中止了输出（SAFETY）"}},
      {kGemini,
       R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})",
       {"text:a"}},
      {kGemini,
       R"({"error":{"code":400,"message":"API key not valid"}})",
       {"error:UnexpectedResponse:API key not valid"}},
      {kGemini,
       R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[]})",
       {"error:UnexpectedResponse:请求被 Gemini 安全策略拦截"}},
      {kGemini,
       R"({"promptFeedback":{"safetyRatings":[]},"usageMetadata":{"promptTokenCount":2}})",
       {"usage:2/0"}},
  });
}

TEST(ParseAnthropicUsage, ReadsBothCountsOfAValue) {
  struct UsageCase {
    const char* json;
    TokenUsage want;
  };
  // Counts follow the same rules as in the stream: 4294967297 is 2^32 + 1 and is cut to 1, while
  // -1 and 2.0 read as 0. A usage array or a root array gives zero counts instead of failing.
  const UsageCase cases[] = {
      {R"({"usage":{"input_tokens":25,"output_tokens":1}})", {25, 1, false}},
      {R"({"usage":{"output_tokens":4294967297}})", {0, 1, false}},
      {R"({"usage":{"input_tokens":-1,"output_tokens":2.0}})", {0, 0, false}},
      {R"({"usage":[1,2]})", {0, 0, false}},
      {R"([{"usage":{"input_tokens":1}}])", {0, 0, false}},
  };
  for (const UsageCase& c : cases) {
    EXPECT_EQ(parse_anthropic_usage(nlohmann::json::parse(c.json)), c.want) << c.json;
  }
}

TEST(ApplyStreamPayload, AppliesEventsToTheOutcome) {
  StreamOutcome outcome;
  // Starts with the flag set so that the first reported counts can be seen to clear it.
  outcome.usage.estimated = true;
  Strings pieces;
  // The start is moved 40 ms into the past, which gives the elapsed time a known lower bound
  // without sleeping.
  const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(40);
  std::optional<std::uint64_t> first_token_seen_by_callback;
  const DeltaCallback on_delta = [&](std::string_view piece) {
    // Records the outcome's state during the first call only, so the order of setting the time and
    // calling back can be checked later.
    if (!first_token_seen_by_callback) first_token_seen_by_callback = outcome.first_token_ms;
    pieces.emplace_back(piece);
  };
  // Each call works on the same outcome, so the payloads below build on one another and their
  // order matters.
  auto apply = [&](WireKind wire, std::string_view payload) {
    return apply_stream_payload(wire, payload, outcome, start, on_delta);
  };

  auto r = apply(
      kAnthropic,
      R"({"type":"message_start","message":{"usage":{"input_tokens":25,"output_tokens":1}}})");
  ASSERT_TRUE(r.ok());
  // False means that the stream goes on; only the message_stop payload at the end of this test
  // returns true.
  EXPECT_FALSE(*r);
  EXPECT_EQ(outcome.usage, (TokenUsage{25, 1, false}));  // reported counts clear the flag
  // Usage alone does not count as a first token; only text sets the time.
  EXPECT_FALSE(outcome.first_token_ms);

  ASSERT_TRUE(apply(kAnthropic, R"({"type":"content_block_delta","delta":{"text":"Bon"}})").ok());
  ASSERT_TRUE(outcome.first_token_ms);
  EXPECT_GE(*outcome.first_token_ms, 40u);
  // The first-token time is set before the callback sees the piece.
  EXPECT_EQ(first_token_seen_by_callback, outcome.first_token_ms);
  const auto first = *outcome.first_token_ms;
  ASSERT_TRUE(apply(kAnthropic, R"({"type":"content_block_delta","delta":{"text":"jour"}})").ok());
  // The second piece leaves the recorded time as it was.
  EXPECT_EQ(outcome.first_token_ms, first);

  // Counts never go down; a truncating finish is never cleared by a later one.
  ASSERT_TRUE(
      apply(
          kAnthropic,
          R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":15}})")
          .ok());
  ASSERT_TRUE(
      apply(
          kAnthropic,
          R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})")
          .ok());
  // Each count keeps its largest value. Output goes from 1 to 15 and ignores the later 2, and
  // input stays at 25 although the delta payloads carry no input count.
  EXPECT_EQ(outcome.usage, (TokenUsage{25, 15, false}));
  EXPECT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.truncated);

  r = apply(kAnthropic, R"({"type":"message_stop"})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(outcome.text, "Bonjour");
  EXPECT_EQ(pieces, (Strings{"Bon", "jour"}));
}

TEST(ApplyStreamPayload, ErrorStopsAfterTheEventsBeforeIt) {
  StreamOutcome outcome;
  Strings pieces;
  const DeltaCallback on_delta = [&](std::string_view piece) { pieces.emplace_back(piece); };
  auto r = apply_stream_payload(
      kGemini,
      R"({"candidates":[{"content":{"parts":[{"text":"Partial"}]},"finishReason":"RECITATION"}],"usageMetadata":{"promptTokenCount":5}})",
      outcome, std::chrono::steady_clock::now(), on_delta);
  // The payload yields text, usage and then an error. The first two are already applied when the
  // error is returned, so a caller keeps the partial text and the input count.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CoreError::unexpected_response("Gemini 中止了输出（RECITATION）"));
  EXPECT_EQ(pieces, Strings{"Partial"});
  EXPECT_EQ(outcome.text, "Partial");
  EXPECT_EQ(outcome.usage.input_tokens, 5u);
  // A stop reported as an error does not mark the outcome as finished.
  EXPECT_FALSE(outcome.finished);
}

TEST(ApplyStreamPayload, NonJsonPayloadChangesNothing) {
  StreamOutcome outcome;
  int calls = 0;
  const DeltaCallback on_delta = [&](std::string_view) { ++calls; };
  // Plain words, a comment-like line, an empty payload and cut-off JSON are each accepted as
  // "nothing yet" rather than failing the stream.
  for (const char* payload : {"keep-alive", ": ping", "", "{\"type\":\"mess"}) {
    auto r = apply_stream_payload(kAnthropic, payload, outcome, std::chrono::steady_clock::now(),
                                  on_delta);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
  }
  // Compares against a fresh outcome, which also shows that no first-token time was recorded.
  EXPECT_EQ(outcome, StreamOutcome{});
  EXPECT_EQ(calls, 0);
}

TEST(ApplyStreamPayload, DeeplyNestedPayloadIsSkippedNotACrash) {
  StreamOutcome outcome;
  // With 100000 open brackets, a reader that recursed once per level without a limit could exhaust
  // the stack.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The empty callback is enough here because the payload produces no text.
  auto r = apply_stream_payload(kOpenAi, deep, outcome, std::chrono::steady_clock::now(), {});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  // Nesting within the usual limit still reads.
  std::string nested = R"({"choices":[{"delta":{"content":"ok"},"x":)" + std::string(100, '[') +
                       std::string(100, ']') + "}]}";
  // The 100 nested arrays sit in an unused member after the content. The reader has to walk
  // through them before it can accept the document and report the text.
  EXPECT_EQ(describe(stream_payload_events(kOpenAi, nested)), Strings{"text:ok"});
}

}  // namespace
}  // namespace kivo::core
