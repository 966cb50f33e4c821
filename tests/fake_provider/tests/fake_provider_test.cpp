// The fake provider must answer the way real providers do: the SSE shapes of
// each wire kind, the framing and abrupt endings the transport has to survive,
// and an honest request log.

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"
#include "raw_client.hpp"

namespace kivo::fake {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Ending;
using test::RawClient;

// Splits an SSE body the way a client does: events end at a blank line (LF LF
// or CR LF CR LF); data lines are joined with LF.
std::vector<std::string> sse_data(const std::string& body) {
  std::vector<std::string> out;
  std::string text;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Drops a CR only in front of an LF, so CR LF CR LF turns into LF LF and one search below
    // finds both kinds of blank line.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    text += body[i];
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find("\n\n", pos);
    // Text after the last blank line still counts as an event, so a stream cut off in the middle
    // shows what had arrived.
    if (end == std::string::npos) end = text.size();
    std::string event = text.substr(pos, end - pos);
    std::string data;
    // Tells an event with empty data from one with no data line. A keep-alive comment is of the
    // second kind and is left out of the result.
    bool any = false;
    std::size_t lp = 0;
    // The bound includes the end, so an empty last line is visited too. For "data: a", 7
    // characters long, nl becomes 7 and lp becomes 8, which ends the loop.
    while (lp <= event.size()) {
      auto nl = event.find('\n', lp);
      if (nl == std::string::npos) nl = event.size();
      std::string line = event.substr(lp, nl - lp);
      if (line.rfind("data:", 0) == 0) {
        std::string v = line.substr(5);
        // Removes a single space only, so "data:  x" keeps one in front of the x.
        if (!v.empty() && v[0] == ' ') v.erase(0, 1);
        if (any) data += '\n';
        data += v;
        any = true;
      }
      lp = nl + 1;
    }
    if (any) out.push_back(data);
    // Steps over both line feeds. After an unterminated event this lands past the end, and the
    // outer loop stops.
    pos = end + 2;
  }
  return out;
}

// The route does double duty: it selects how the test reads the events, and it is what the
// server's log must show for the path.
struct WireCase {
  const char* name;
  std::string path;
  Route route;
};

class ChatRoutes : public ::testing::TestWithParam<WireCase> {};

// Nothing is pushed or set, so this checks the reply the server gives by default. The text, the
// counts 12 and 5 and the finish reason expected below all belong to that default.
TEST_P(ChatRoutes, DefaultStreamHasTheProviderShape) {
  const WireCase& c = GetParam();
  FakeProvider server;
  RawClient client(server.port());
  client.send(test::post(c.path, R"({"stream":true})"));
  // The zero-length chunk ends a chunked body, so reading up to it takes in the whole stream while
  // the connection stays open.
  auto got = client.read(test::kPatient, "0\r\n\r\n");
  ASSERT_NE(got.bytes.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  ASSERT_NE(got.bytes.find("content-type: text/event-stream\r\n"), std::string::npos);
  bool complete = false;
  const auto events = sse_data(test::dechunk(got.bytes, &complete));
  EXPECT_TRUE(complete);

  std::string text;
  std::string finish;
  std::uint64_t in = 0, out = 0;
  bool done = false;
  for (const auto& d : events) {
    // The marker is not JSON and has to be caught before the parse below, which would throw on it.
    if (d == "[DONE]") {
      done = true;
      continue;
    }
    const json j = json::parse(d);
    switch (c.route) {
      case Route::OpenAiChat:
      case Route::AzureChat:
        // Not every chunk has content: the finish chunk has an empty delta and the usage chunk has
        // no choices, so the path is tested before it is read.
        if (j.contains("/choices/0/delta/content"_json_pointer)) {
          text += j.at("/choices/0/delta/content"_json_pointer).get<std::string>();
        }
        // Text chunks carry the key with null, so only a string counts as a reason.
        if (j.contains("/choices/0/finish_reason"_json_pointer) &&
            j.at("/choices/0/finish_reason"_json_pointer).is_string()) {
          finish = j.at("/choices/0/finish_reason"_json_pointer);
        }
        if (j.contains("usage")) {
          EXPECT_TRUE(j.at("choices").empty()) << "usage comes in a chunk without choices";
          in = j.at("/usage/prompt_tokens"_json_pointer);
          out = j.at("/usage/completion_tokens"_json_pointer);
        }
        break;
      case Route::AnthropicChat: {
        // The counts are split over two events, input in message_start and output in
        // message_delta. Both must arrive for the totals below to hold.
        const std::string type = j.at("type");
        if (type == "message_start") in = j.at("/message/usage/input_tokens"_json_pointer);
        if (type == "content_block_delta") text += j.at("/delta/text"_json_pointer).get<std::string>();
        if (type == "message_delta") {
          finish = j.at("/delta/stop_reason"_json_pointer);
          out = j.at("/usage/output_tokens"_json_pointer);
        }
        if (type == "message_stop") done = true;
        break;
      }
      case Route::GeminiChat:
        // Reads the text without testing for it, so a Gemini event that lacks a text part throws
        // and fails the test.
        text += j.at("/candidates/0/content/parts/0/text"_json_pointer).get<std::string>();
        if (j.contains("/candidates/0/finishReason"_json_pointer)) {
          finish = j.at("/candidates/0/finishReason"_json_pointer);
        }
        if (j.contains("usageMetadata")) {
          in = j.at("/usageMetadata/promptTokenCount"_json_pointer);
          out = j.at("/usageMetadata/candidatesTokenCount"_json_pointer);
        }
        break;
      default:
        // A route without a branch of its own ends the test here, so a new WireCase also needs a
        // case in this switch.
        FAIL();
    }
  }
  EXPECT_EQ(text, "Fake translation");
  EXPECT_EQ(in, 12u);
  EXPECT_EQ(out, 5u);
  if (c.route == Route::GeminiChat) {
    EXPECT_EQ(finish, "STOP");
    EXPECT_FALSE(done);  // Gemini has no end marker
    // Looks at the raw bytes, because sse_data has already removed the carriage returns from the
    // events.
    EXPECT_NE(got.bytes.find("}\r\n\r\n"), std::string::npos) << "Gemini separates with CR LF";
  } else {
    EXPECT_EQ(finish, c.route == Route::AnthropicChat ? "end_turn" : "stop");
    EXPECT_TRUE(done);
  }
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].route, c.route);
}

// The last argument names each test after its wire, as in
// Wires/ChatRoutes.DefaultStreamHasTheProviderShape/gemini. The names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Wires, ChatRoutes,
    ::testing::Values(
        WireCase{"openai", "/v1/chat/completions", Route::OpenAiChat},
        WireCase{"azure", "/openai/deployments/gpt4/chat/completions?api-version=2024-10-21",
                 Route::AzureChat},
        WireCase{"anthropic", "/v1/messages", Route::AnthropicChat},
        WireCase{"gemini", "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse",
                 Route::GeminiChat}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FakeProvider, ModelListsInEachShape) {
  FakeProvider server;
  // The names are not in alphabetical order, so a reply that sorted them would fail the check on
  // the first id.
  server.set_models({"b-model", "a-model"});
  struct Case {
    std::string request;
    const char* list_key;
    const char* id_key;
    std::string first;
  } cases[] = {
      {test::get("/v1/models", "authorization: Bearer k\r\n"), "data", "id", "b-model"},
      {test::get("/v1beta/models", "x-goog-api-key: k\r\n"), "models", "name", "models/b-model"},
      {test::get("/openai/models?api-version=2024-10-21", "api-key: k\r\n"), "data", "id", "b-model"},
  };
  for (const auto& c : cases) {
    // A fresh connection for each case, with the reply read in full before the next request. That
    // fixes the order of the log checked after the loop.
    RawClient client(server.port());
    client.send(c.request);
    auto got = client.read_reply(test::kPatient);
    // The body starts 4 bytes after the position found, past the two line ends that close the
    // head.
    const auto body = got.bytes.substr(got.bytes.find("\r\n\r\n") + 4);
    const json j = json::parse(body);
    ASSERT_EQ(j.at(c.list_key).size(), 2u) << body;
    EXPECT_EQ(j.at(c.list_key)[0].at(c.id_key), c.first);
  }
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].route, Route::ModelList);
  EXPECT_EQ(log[2].route, Route::AzureModelList);
  // The query is recorded without its question mark.
  EXPECT_EQ(log[2].query, "api-version=2024-10-21");
}

TEST(FakeProvider, RecordsRequestsAndHowManyWereInFlight) {
  FakeProvider server;
  StreamScript held;
  held.pieces = {"x"};
  // Holding keeps the first request unfinished while the second arrives; a reply that ended would
  // let the in-flight count drop back to 1.
  held.end = StreamEnd::Hold;
  // Pushed twice because there are two requests, and each has to be held.
  server.push(stream_reply(held));
  server.push(stream_reply(held));

  RawClient a(server.port()), b(server.port());
  a.send(test::post("/v1/chat/completions?x=1", R"({"n":1})", "authorization: Bearer key-1\r\n"));
  // Waiting here before b sends makes a's request log[0]. With both sent at once, either could be
  // recorded first.
  ASSERT_TRUE(server.wait_for_requests(1, test::kPatient));
  b.send(test::post("/v1/chat/completions", R"({"n":2})"));
  ASSERT_TRUE(server.wait_for_requests(2, test::kPatient));

  const auto log = server.requests();
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/chat/completions");
  EXPECT_EQ(log[0].query, "x=1");
  EXPECT_EQ(log[0].body, R"({"n":1})");
  // The header was sent in lower case and is asked for with a capital, so this also checks that
  // the lookup ignores case.
  EXPECT_EQ(log[0].header("Authorization"), "Bearer key-1");
  // The count includes the request itself, hence 1 for the first and 2 for the second.
  EXPECT_EQ(log[0].in_flight, 1);
  EXPECT_EQ(log[1].in_flight, 2);
  // Equal times are allowed, as two readings of a steady clock may be the same.
  EXPECT_LE(log[0].arrived, log[1].arrived);
  EXPECT_NE(log[0].connection, log[1].connection);
}

TEST(FakeProvider, KeepsTheConnectionForTheNextRequest) {
  FakeProvider server;
  RawClient client(server.port());
  client.send(test::get("/v1/models"));
  // The first reply is read to its end before the next request goes out on the same socket, so the
  // second request can only be served if the server kept the connection.
  client.read_reply(test::kPatient);
  client.send(test::get("/v1/models"));
  client.read_reply(test::kPatient);
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connection, log[1].connection);
}

// Each case gives two separate results: how the connection ended, and whether the chunked body
// reached its closing chunk. A held stream shows why both are needed, as it is still open like a
// finished one but not complete.
TEST(FakeProvider, ScriptedEndings) {
  struct Case {
    const char* name;
    StreamEnd end;
    Ending expected;
    bool complete;
  } cases[] = {
      {"finish", StreamEnd::Finish, Ending::StillOpen, true},  // keep-alive connection
      {"hold", StreamEnd::Hold, Ending::StillOpen, false},
      {"close", StreamEnd::Close, Ending::Closed, false},
      {"reset", StreamEnd::Reset, Ending::Reset, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so no reply or held connection is carried over from the case
    // before.
    FakeProvider server;
    StreamScript s;
    s.pieces = {"a", "b"};
    s.end = c.end;
    server.push(stream_reply(s));
    RawClient client(server.port());
    client.send(test::post("/v1/chat/completions", "{}"));
    // The whole stream first, however slowly it comes; then how the connection ends.
    auto got = client.read(30s, "[DONE]");
    // Any other ending means the close or reset already showed up in the first read, and there is
    // nothing further to wait for.
    if (got.ending == Ending::StillOpen) {
      // A finished stream's last chunk (its CR LF may have come with [DONE], the rest not yet),
      // else a held stream's silence, else the close or reset.
      test::RawExchange rest;
      if (!c.complete) {
        // A held stream sends nothing more, so this read would use up its whole time limit and
        // gets a short one. A close or reset ends the read by itself and can be given the long
        // limit.
        rest = c.expected == Ending::StillOpen ? client.read(300ms) : client.read(test::kPatient);
      } else if (got.bytes.find("\r\n0\r\n\r\n") == std::string::npos) {
        rest = client.read(test::kPatient, "0\r\n\r\n");
      }
      // Joined before dechunking, since a chunk may be split between the two reads.
      got.bytes += rest.bytes;
      got.ending = rest.ending;
    }
    bool complete = false;
    const auto events = sse_data(test::dechunk(got.bytes, &complete));
    EXPECT_EQ(got.ending, c.expected);
    EXPECT_EQ(complete, c.complete);
    ASSERT_FALSE(events.empty());
    // Holds for all four endings, because stream_actions adds the ending after the [DONE] event.
    EXPECT_EQ(events.back(), "[DONE]");
  }
}

// A stepped stream sends its first piece, then one more piece per step of its gate and no more,
// so a test can look at each piece on its own.
TEST(FakeProvider, SteppedStreamWaitsForEachStep) {
  FakeProvider server;
  StreamScript s;
  s.pieces = {"a", "b", "c"};
  // With no delay set, only the gate holds back the pieces. The actions run: a, step 1, b, step 2,
  // c, then the finish and [DONE].
  s.step_gate = "pieces";
  server.push(stream_reply(s));
  RawClient client(server.port());
  client.send(test::post("/v1/chat/completions", "{}"));
  std::string body = client.read(30s, "\"content\":\"a\"").bytes;
  body += client.read(300ms).bytes;  // anything sent past the first piece would come now
  // A piece that came too early would be in the bytes of the 300 ms read. Slowness cannot make
  // this check fail wrongly, as it only makes pieces later.
  EXPECT_EQ(body.find("\"content\":\"b\""), std::string::npos) << body;
  // Lets out the second piece alone; the third waits for step 2, which comes with the next call.
  server.step("pieces");
  body += client.read(30s, "\"content\":\"b\"").bytes;
  body += client.read(300ms).bytes;
  EXPECT_EQ(body.find("\"content\":\"c\""), std::string::npos) << body;
  server.step("pieces");
  body += client.read(30s, "[DONE]").bytes;
  std::vector<std::string> texts;
  for (const auto& e : sse_data(test::dechunk(body))) {
    if (e == "[DONE]") continue;
    const json choices = json::parse(e).at("choices");
    // The finish chunk has a choice but an empty delta, so it adds no text to the list.
    if (!choices.empty() && choices[0].at("delta").contains("content")) texts.push_back(choices[0]["delta"]["content"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(FakeProvider, ErrorStatusWithHeadersAndSlowBody) {
  FakeProvider server;
  Reply r;
  r.status = 429;
  r.framing = Framing::ContentLength;
  r.header("retry-after", "20").header("content-type", "application/json");
  // The head and the first part are read as soon as they come; the pause is long enough that a
  // busy machine does not read on into the second part.
  r.write(R"({"error":)").pause(2s).write(R"("slow"})");
  server.push(r);
  RawClient client(server.port());
  // Taken before the request is sent, so the time measured at the end includes the whole 2 s
  // pause.
  const auto start = std::chrono::steady_clock::now();
  client.send(test::post("/v1/chat/completions", "{}"));
  auto head = client.read(30s, R"({"error":)");
  EXPECT_NE(head.bytes.find("HTTP/1.1 429 Too Many Requests\r\n"), std::string::npos);
  EXPECT_NE(head.bytes.find("retry-after: 20\r\n"), std::string::npos);
  // The length covers both parts though only the first has been sent: {"error": is 9 bytes and
  // "slow"} is 7, which makes 16.
  EXPECT_NE(head.bytes.find("content-length: 16\r\n"), std::string::npos);
  // The second part must still be missing here, or the pause between the writes did not take
  // place.
  EXPECT_EQ(head.bytes.find("slow"), std::string::npos);
  auto rest = client.read(test::kPatient, "}");
  EXPECT_NE(rest.bytes.find(R"("slow"})"), std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST(FakeProvider, SilenceBeforeHeadersAndUnknownRoutes) {
  FakeProvider server;
  Reply slow = body_reply(200, "{}");
  slow.before_headers = 300ms;
  // The filter keeps this reply for a model list request. The request for an unknown path sent
  // first must get a 404 and leave the reply in the queue.
  server.push(slow, RouteFilter::Models);
  RawClient other(server.port());
  other.send(test::get("/nowhere"));
  // The error body is expected to end in two closing braces, so the read stops there without
  // waiting for a close.
  EXPECT_NE(other.read(test::kPatient, "}}").bytes.find("HTTP/1.1 404"), std::string::npos);

  // The silence shows as a reply that comes no sooner than it lasts: a busy machine can only
  // make it come later, never earlier.
  RawClient client(server.port());
  const auto sent = std::chrono::steady_clock::now();
  client.send(test::get("/v1/models"));
  EXPECT_NE(client.read(test::kPatient, "{}").bytes.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, slow.before_headers);
}

TEST(FakeProvider, StampsTheSendTime) {
  FakeProvider server;
  StreamScript s;
  // The server replaces the mark with its clock in nanoseconds when it sends the piece, which
  // happens only because stamp is set.
  s.pieces = {"t=%NOW_NS%"};
  s.stamp = true;
  server.push(stream_reply(s));
  // Both ends of the comparison use the steady clock of this same process, so the stamp can be
  // compared with them directly.
  const auto before = std::chrono::steady_clock::now().time_since_epoch();
  RawClient client(server.port());
  client.send(test::post("/v1/chat/completions", "{}"));
  const auto events = sse_data(test::dechunk(client.read(test::kPatient, "0\r\n\r\n").bytes));
  const std::string content = json::parse(events.at(0)).at("/choices/0/delta/content"_json_pointer);
  ASSERT_EQ(content.rfind("t=", 0), 0u);
  // Skips the two characters of "t=" and reads the rest as a whole number of nanoseconds.
  const std::chrono::nanoseconds stamp(std::stoll(content.substr(2)));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, std::chrono::steady_clock::now().time_since_epoch());
}

TEST(FakeProvider, StopEndsHeldConnectionsPromptly) {
  // Held through a pointer so that the test can destroy the server at a chosen moment and time it.
  auto server = std::make_unique<FakeProvider>();
  StreamScript s;
  // There are no pieces, so the stream consists of its finish chunk and [DONE], after which the
  // connection is held.
  s.end = StreamEnd::Hold;
  server->set_default(stream_reply(s));
  RawClient client(server->port());
  client.send(test::post("/v1/chat/completions", "{}"));
  // Makes sure the request has reached the server, so the stop really has a connection in use to
  // deal with.
  ASSERT_TRUE(server->wait_for_requests(1, test::kPatient));
  // A held connection would keep the stop waiting for ever; the bound leaves a busy machine room.
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace kivo::fake
