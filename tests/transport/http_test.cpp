// Replies that are not 2xx, the plain send-and-read of model lists, and the
// requests the transport refuses to make.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace kivo::core::test {
namespace {

fake::Reply error_reply(int status, std::string body, fake::Headers headers = {}) {
  fake::Reply r = fake::body_reply(status, std::move(body));
  for (auto& h : headers) r.headers.push_back(std::move(h));
  return r;
}

// Each reply goes through both paths, the streamed call and the plain send-and-read, since the two
// may report the same answer differently.
TEST_F(TransportTest, ErrorRepliesAreClassified) {
  struct Case {
    const char* name;
    fake::Reply reply;
    CoreError streamed;  // from stream_chat_completion
    CoreError plain;     // from send_and_read_body
  };
  // The first half of the JSON arrives at once and the rest after 1500 ms, past the 500 ms
  // error_body limit set below. The half already received is dropped as well, so the expected
  // error speaks of an empty body and not of a region.
  fake::Reply slow = error_reply(400, "");
  slow.framing = fake::Framing::ContentLength;
  slow.body = {fake::Action::write(R"({"error":{"message":"region not )"), fake::Action::pause(1500ms),
               fake::Action::write(R"(supported"}})")};
  // The two expectations differ only in the first case: the streamed call keeps the 20 s from
  // retry-after, while the plain one reports a rate limit without a wait. In the second case the
  // code in the body outranks the status, so a 429 becomes a quota error.
  const Case cases[] = {
      {"429 with retry-after", error_reply(429, "slow down", {{"retry-after", "20"}}),
       CoreError::rate_limited(std::chrono::seconds(20)), CoreError::rate_limited()},
      {"quota beats 429", error_reply(429, R"({"error":{"code":"insufficient_quota"}})"),
       CoreError::quota_exceeded(), CoreError::quota_exceeded()},
      {"server error", error_reply(503, "busy"), CoreError::provider_server_error(503),
       CoreError::provider_server_error(503)},
      {"bad key", error_reply(401, R"({"error":{"code":"invalid_api_key"}})"),
       CoreError::invalid_api_key(), CoreError::invalid_api_key()},
      {"error body slower than its limit reads as empty", slow,
       CoreError::unexpected_response("（空响应体）"), CoreError::unexpected_response("（空响应体）")},
      {"redirect is not followed",
       error_reply(302, "", {{"location", "http://127.0.0.1:1/elsewhere"}}),
       CoreError::unexpected_response("HTTP 302：（空响应体）"),
       CoreError::unexpected_response("HTTP 302：（空响应体）")},
  };
  TransportLimits limits = short_limits();
  // Well under the 1500 ms pause of the slow reply, while idle stays at 2 s, so the error body's
  // own limit is what ends that read.
  limits.error_body = 500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the request count afresh, which the check for exactly two requests at the end of each
    // round relies on.
    server_.reset();
    // Queued twice because each call takes one reply: the first serves the streamed call, the
    // second the plain one.
    server_.push(c.reply);
    server_.push(c.reply);
    CallOptions options;
    options.limits = limits;
    auto [streamed, pieces] = stream("openai", options);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), c.streamed) << streamed.error().display();
    auto plain = send_and_read_body(*client_, get_spec("/v1/models"), 5s, limits);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), c.plain) << plain.error().display();
    // A retry on 429 or 503 would raise this count. A followed redirect would not, as its target
    // is another port; the comparison of the errors above covers that.
    EXPECT_EQ(server_.request_count(), 2u) << "one request per call, nothing followed";
  }
}

TEST_F(TransportTest, ErrorBodyIsCutAtItsLimit) {
  server_.push(error_reply(500, std::string(200 * 1024, 'e')));
  auto response = send_http_request(*client_, get_spec("/v1/models"), 5s);
  // A 500 is still a successful send: send_http_request hands back the response whatever its
  // status, and turning the status into an error is left to its callers.
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status(), 500);
  // The 200 KiB body is shortened to the first 64 KiB without an error, unlike a successful body
  // past max_body, which fails the call.
  EXPECT_EQ(read_error_body(*response).size(), 64u * 1024u);
}

TEST_F(TransportTest, ErrorBodyIsDecodedLossily) {
  server_.push(error_reply(400, "bad \xff byte"));
  auto response = send_http_request(*client_, get_spec("/v1/models"), 5s);
  ASSERT_TRUE(response.ok());
  // The lone byte FF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD; the text on
  // both sides of it is kept.
  EXPECT_EQ(read_error_body(*response), "bad \xEF\xBF\xBD byte");
}

TEST_F(TransportTest, SendAndReadBodyReturnsTheModelList) {
  server_.set_models({"m-1", "m-2"});
  auto body = send_and_read_body(*client_, get_spec("/v1/models"), 5s);
  ASSERT_TRUE(body.ok()) << body.error().display();
  auto ids = parse_model_list(WireKind::OpenAiCompatible, *body);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::string>{"m-1", "m-2"}));
  // A whole body read leaves the connection for the next call.
  ASSERT_TRUE(send_and_read_body(*client_, get_spec("/v1/models"), 5s).ok());
  EXPECT_EQ(server_.connections_accepted(), 1u);
}

TEST_F(TransportTest, SendAndReadBodyLimits) {
  // The body has the same time limit as the send, counted afresh.
  fake::Reply slow = fake::body_reply(200, "");
  // The headers and the first byte come at once, so the send is within its 400 ms; the 2 s pause
  // then overruns the body's 400 ms, and the error carries that limit.
  slow.body = {fake::Action::write("{"), fake::Action::pause(2s), fake::Action::write("}")};
  server_.push(slow);
  auto late = send_and_read_body(*client_, get_spec("/v1/models"), 400ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), CoreError::timeout(std::chrono::milliseconds(400)));

  // A body past the size limit is refused rather than held in memory.
  server_.push(fake::body_reply(200, std::string(5000, ' ')));
  TransportLimits limits;
  // The reply has 5000 bytes, so it passes this limit.
  limits.max_body = 1024;
  auto big = send_and_read_body(*client_, get_spec("/v1/models"), 5s, limits);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind(), CoreErrorKind::UnexpectedResponse);

  // A body that breaks off.
  fake::Reply broken = fake::body_reply(200, "");
  // Chunked framing marks its own end, so a reset before the last chunk shows the body is
  // incomplete. The caller gets an error and never the fragment already read.
  broken.framing = fake::Framing::Chunked;
  broken.body = {fake::Action::write("{\"data\":"), fake::Action::reset()};
  server_.push(broken);
  auto cut = send_and_read_body(*client_, get_spec("/v1/models"), 5s);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind(), CoreErrorKind::NetworkUnreachable);
}

TEST_F(TransportTest, ClientFailuresAreNetworkUnreachable) {
  // A port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves the port at 0, which makes bind pick a free one; getsockname then
  // reads back which. The socket never listens and is closed before use, so a connect to that port
  // is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::close(fd);

  // Failures before any HTTP status exists: a refused connect, a port above 65535, a scheme other
  // than HTTP, and a header value whose line break would otherwise add a second header to the
  // request.
  struct Case {
    const char* name;
    HttpRequestSpec spec;
  } cases[] = {
      {"connection refused", {"GET", closed + "/v1/models", {}, std::nullopt}},
      {"not a URL", {"GET", "http://127.0.0.1:99999/v1", {}, std::nullopt}},
      {"local file", {"GET", "file:///etc/hostname", {}, std::nullopt}},
      {"header with a line break",
       {"POST", server_.url("/v1/chat/completions"), {{"x-api-key", "k\r\nx-evil: 1"}}, "{}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send_and_read_body(*client_, c.spec, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CoreErrorKind::NetworkUnreachable);
    EXPECT_FALSE(r.error().text().empty());
  }
  // Only the line-break case is addressed to this server, so a count of zero shows that it was
  // refused before anything was sent, not cleaned up and sent on.
  EXPECT_EQ(server_.request_count(), 0u);

  // The streamed call reports a refused connection the same way.
  CompletionCall call{provider("openai"), "m", "sk", request_, closed + "/v1"};
  auto streamed = stream_chat_completion(*client_, call, CallOptions{}, [](std::string_view) {});
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().kind(), CoreErrorKind::NetworkUnreachable);
}

}  // namespace
}  // namespace kivo::core::test
