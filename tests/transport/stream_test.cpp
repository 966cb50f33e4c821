// Streamed chat calls against the fake provider: each wire kind end to end,
// how a stream may end, and what the request looked like on the wire.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace kivo::core::test {
namespace {

using fake::StreamEnd;

// The parameter is a provider name: it picks the BuiltinProvider row and is also what stream() is
// called with, so one test body covers every wire format.
class EachWire : public TransportTest, public ::testing::WithParamInterface<const char*> {};

// The reply is queued on server_ before stream() runs, and the request the server logged is
// examined afterwards. The same row therefore drives three things: the wire of the fake reply, the
// call itself and the spec the log is compared with.
TEST_P(EachWire, StreamsTheAnswerPieceByPiece) {
  const BuiltinProvider& row = provider(GetParam());
  auto s = script({"Hel", "lo", " world"});
  s.wire = fake_wire(row.wire);
  // Has to follow the wire assignment, because the normal finish reason differs by wire: "stop",
  // "end_turn" and "STOP" all appear in this file.
  s.finish = fake::normal_finish(s.wire);
  s.usage = std::pair<std::uint32_t, std::uint32_t>{40, 3};
  server_.push(fake::stream_reply(s));

  auto [result, pieces] = stream(GetParam());
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo", " world"}));
  EXPECT_EQ(result->text, "Hello world");
  // The third field is false because the provider reported these counts itself; it is true when
  // they had to be estimated, as in MissingUsageIsEstimated.
  EXPECT_EQ(result->usage, (TokenUsage{40, 3, false}));
  EXPECT_TRUE(result->finished);
  EXPECT_FALSE(result->truncated);
  ASSERT_TRUE(result->first_token_ms.has_value());
  EXPECT_LE(*result->first_token_ms, result->total_ms);

  // The request went out exactly as the builder prepared it.
  auto spec = build_chat_request(row, fake_base(server_, row), "fake-model", "sk-test", request_);
  ASSERT_TRUE(spec.ok());
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  const auto& rq = log[0];
  EXPECT_EQ(rq.method, "POST");
  // The logged target has no scheme or host, so it goes through server_.url() before it can equal
  // the full URL of the spec.
  EXPECT_EQ(server_.url(rq.target), spec->url);
  EXPECT_EQ(rq.body, *spec->body);
  // This checks one way only: each header the builder set must arrive unchanged, but a header
  // added further down would pass unnoticed. That is why the unwanted ones are ruled out by name
  // below.
  for (const auto& [name, value] : spec->headers) {
    EXPECT_EQ(rq.header(name), value) << name;
  }
  EXPECT_EQ(rq.header("user-agent"), "kivo/0.1.21");
  EXPECT_FALSE(rq.header("expect").has_value()) << "no 100-continue round trip";
  EXPECT_FALSE(rq.header("accept-encoding").has_value());
}

INSTANTIATE_TEST_SUITE_P(Rows, EachWire, ::testing::Values("openai", "azure", "anthropic", "gemini"));

TEST_F(TransportTest, EndMarkerEndsTheCallWhileTheConnectionStaysOpen) {
  auto s = script({"done"});
  s.end = StreamEnd::Hold;  // [DONE], then nothing, connection open
  server_.push(fake::stream_reply(s));
  CallOptions options;
  options.limits = short_limits();
  // Matches the bound on the elapsed time below. A client that ignored the end marker would sit on
  // the silent connection until this idle limit, so it could not return in under 5 s.
  options.limits.idle = 5s;
  const auto start = std::chrono::steady_clock::now();
  auto [result, pieces] = stream("openai", options);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "did not wait for the body to close";
  EXPECT_FALSE(result->truncated);
  // The held connection is released when the call ends.
  EXPECT_TRUE(server_.wait_until_no_connections(30s));
}

// In every row the call succeeds and keeps the text "partial"; only the flag differs. A "stop"
// reason is enough for a complete answer, with or without the end marker. A missing reason counts
// as truncated under either framing, and "length" stays truncated even though the marker arrives.
TEST_F(TransportTest, HowTheStreamEndsDecidesTruncation) {
  struct Case {
    const char* name;
    std::optional<std::string> finish;
    bool end_marker;
    fake::Framing framing;
    bool truncated;
  } cases[] = {
      {"marker and stop", "stop", true, fake::Framing::Chunked, false},
      {"stop, body ends, no marker", "stop", false, fake::Framing::Chunked, false},
      {"no marker, no reason, body ends", std::nullopt, false, fake::Framing::Chunked, true},
      {"no marker, no reason, server closes", std::nullopt, false, fake::Framing::CloseDelimited, true},
      {"length", "length", true, fake::Framing::Chunked, true},
      {"content_filter", "content_filter", false, fake::Framing::CloseDelimited, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = script({"par", "tial"});
    s.finish = c.finish;
    s.end_marker = c.end_marker;
    auto reply = fake::stream_reply(s);
    // Framing belongs to the reply and not to the script, so it is set once stream_reply() has
    // built the reply.
    reply.framing = c.framing;
    server_.push(reply);
    auto [result, pieces] = stream();
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result->text, "partial");
    EXPECT_EQ(result->truncated, c.truncated);
  }
}

// These streams make the whole call fail, unlike the truncated ones above. Pieces that arrived
// before the failure were already handed to the callback, so each row also lists what the caller
// has seen by then: the in-stream error, for example, still delivers "a".
TEST_F(TransportTest, BrokenEmptyOrBlankStreamsFail) {
  struct Case {
    const char* name;
    const char* provider;
    fake::StreamScript script;
    CoreErrorKind kind;
    std::string text;  // for UnexpectedResponse
    std::vector<std::string> delivered;
  };
  // Builds a row's script in place: the edit receives the script by reference and changes only
  // what that row needs, and an empty edit keeps what script() set.
  auto with = [](std::vector<std::string> pieces, auto edit) {
    auto s = script(std::move(pieces));
    edit(s);
    return s;
  };
  std::vector<Case> cases = {
      {"usage only", "openai", with({}, [](auto&) {}), CoreErrorKind::UnexpectedResponse,
       std::string(kEmptyStreamText), {}},
      {"anthropic usage only", "anthropic",
       with({}, [](auto& s) { s.wire = fake::Wire::Anthropic; s.finish = "end_turn"; }),
       CoreErrorKind::UnexpectedResponse, std::string(kEmptyStreamText), {}},
      // White space alone is no translation: written over a selection it would delete it.
      {"a line break only", "openai", with({"\n"}, [](auto&) {}), CoreErrorKind::UnexpectedResponse,
       std::string(kEmptyStreamText), {"\n"}},
      {"spaces and a break in pieces", "openai", with({"  ", " \r\n"}, [](auto&) {}),
       CoreErrorKind::UnexpectedResponse, std::string(kEmptyStreamText), {"  ", " \r\n"}},
      {"anthropic spaces", "anthropic",
       with({" ", "\t "}, [](auto& s) { s.wire = fake::Wire::Anthropic; s.finish = "end_turn"; }),
       CoreErrorKind::UnexpectedResponse, std::string(kEmptyStreamText), {" ", "\t "}},
      {"gemini ideographic space", "gemini",
       with({"\u3000"}, [](auto& s) { s.wire = fake::Wire::Gemini; s.finish = "STOP"; }),
       CoreErrorKind::UnexpectedResponse, std::string(kEmptyStreamText), {"\u3000"}},
      {"in-stream error after text", "openai",
       with({"a"}, [](auto& s) { s.error = "model overloaded"; }), CoreErrorKind::UnexpectedResponse,
       "model overloaded", {"a"}},
      {"gemini safety stop", "gemini",
       with({"x"}, [](auto& s) { s.wire = fake::Wire::Gemini; s.finish = "SAFETY"; }),
       CoreErrorKind::UnexpectedResponse, "Gemini 中止了输出（SAFETY）", {"x"}},
      {"connection closed mid-body", "openai",
       with({"a"}, [](auto& s) { s.end_marker = false; s.finish.reset(); s.usage.reset(); s.end = StreamEnd::Close; }),
       CoreErrorKind::NetworkUnreachable, "", {"a"}},
      {"connection reset mid-body", "openai",
       with({"a"}, [](auto& s) { s.end_marker = false; s.finish.reset(); s.usage.reset(); s.end = StreamEnd::Reset; }),
       CoreErrorKind::NetworkUnreachable, "", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.push(fake::stream_reply(c.script));
    auto [result, pieces] = stream(c.provider);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().display();
    // An empty text in the table means the wording is not pinned down. For the network rows the
    // message only has to be non-empty.
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().text(), c.text);
    }
    if (c.kind == CoreErrorKind::NetworkUnreachable) {
      EXPECT_FALSE(result.error().text().empty());
    }
    EXPECT_EQ(pieces, c.delivered);
  }
}

TEST_F(TransportTest, MissingUsageIsEstimated) {
  auto s = script({"Good morning"});
  s.usage.reset();
  server_.push(fake::stream_reply(s));
  auto [result, pieces] = stream();
  ASSERT_TRUE(result.ok());
  // The estimate covers both prompts joined by a line break, so this string must be put together
  // the same way for the counts to agree.
  const std::string sent = request_.system_prompt + "\n" + request_.user_text;
  EXPECT_EQ(result->usage, (TokenUsage{estimate_tokens(sent), estimate_tokens("Good morning"), true}));
}

TEST_F(TransportTest, PiecesReachTheCallbackWhileTheStreamRuns) {
  // "two" and the end are sent only once "one" was handed over: a client that kept the pieces
  // until the end would wait for them until its idle limit.
  auto s = script({"one", "two"});
  // The server pauses at this gate until step() is called with the same name, which the callback
  // does on seeing "one".
  s.step_gate = "pieces";
  s.end = StreamEnd::Hold;
  server_.push(fake::stream_reply(s));
  on_piece_ = [&](std::string_view p) {
    if (p == "one") server_.step("pieces");
  };
  auto [result, pieces] = stream();
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(pieces, (std::vector<std::string>{"one", "two"}));
}

TEST_F(TransportTest, RunawayStreamStopsAsTruncated) {
  fake::StreamScript s;
  // 200 pieces of 100 characters make 20000 in total, so the cap of 1000 set below is reached
  // after ten of them.
  s.pieces.assign(200, std::string(100, 'x'));
  s.end = StreamEnd::Hold;
  server_.push(fake::stream_reply(s));
  CallOptions options;
  options.limits = short_limits();
  options.limits.max_stream_text = 1000;
  auto [result, pieces] = stream("openai", options);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_TRUE(result->truncated);
  // The text may run past the cap, so only a range is checked: at least the cap, yet less than the
  // full 20000.
  EXPECT_GE(result->text.size(), 1000u);
  EXPECT_LT(result->text.size(), 20000u);
}

TEST_F(TransportTest, BuildFailureSendsNothing) {
  const BuiltinProvider& row = provider("openai");
  // The key is two spaces, which counts as missing. The flag passed below is already set, so the
  // error kind shows which of the two checks comes first.
  CompletionCall call{row, "fake-model", "  ", request_, server_.url("/v1")};
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto result = stream_chat_completion(*client_, call, CallOptions{flag, 8s, {}}, [](std::string_view) {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::MissingApiKey) << "the build is checked before the flag";
  EXPECT_EQ(server_.connections_accepted(), 0u);
}

TEST_F(TransportTest, CallsRunSideBySideOnTheSharedClient) {
  auto s = script({"a", "b", "c"});
  s.delay = 50ms;
  // A default reply serves all six requests, so nothing depends on the order in which the threads
  // connect.
  server_.set_default(fake::stream_reply(s));
  constexpr int kCalls = 6;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&] {
      const BuiltinProvider& row = provider("openai");
      CompletionCall call{row, "fake-model", "sk", request_, server_.url("/v1")};
      CallOptions options;
      options.limits = short_limits();
      auto r = stream_chat_completion(*client_, call, options, [](std::string_view) {});
      // Failures are counted, not asserted, inside the thread: a call that fails or returns other
      // text leaves ok below kCalls, which is checked after the joins.
      if (r.ok() && r->text == "abc") ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kCalls);
  int most = 0;
  // Each logged request carries an in-flight count. A highest value of 1 would mean the calls were
  // served one after another; the delay in the script stretches the replies so that they can
  // overlap.
  for (const auto& rq : server_.requests()) most = std::max(most, rq.in_flight);
  EXPECT_GT(most, 1) << "the calls overlapped";
}

}  // namespace
}  // namespace kivo::core::test
