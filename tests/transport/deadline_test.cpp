// Time limits and cancellation: the send limit, the per-chunk idle limit,
// the cancel flag racing both, and what a cancelled call leaves behind.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"

namespace kivo::core::test {
namespace {

using Clock = std::chrono::steady_clock;

// A port whose accept queue is full: connecting to it stays in progress.
class StuckListener {
 public:
  StuckListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
  }
  ~StuckListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

Result<StreamOutcome, CoreError> call_base(HttpClient& client, const ChatRequest& request,
                                           const std::string& base, CallOptions options) {
  CompletionCall call{provider("openai"), "fake-model", "sk", request, base};
  return stream_chat_completion(client, call, options, [](std::string_view) {});
}

TEST_F(TransportTest, SilenceAfterHeadersHitsTheIdleLimit) {
  fake::Reply r = fake::stream_reply(script({}));
  r.body = {fake::Action::hold()};
  server_.push(r);
  CallOptions options;
  options.limits = short_limits();
  options.limits.idle = 300ms;
  auto [result, pieces] = stream("openai", options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Timeout);
  EXPECT_EQ(result.error().timeout_limit(), 300ms);
  EXPECT_TRUE(server_.wait_until_no_connections(30s)) << "the stalled transfer was aborted";
}

TEST_F(TransportTest, IdleLimitIsFreshForEveryChunk) {
  // Keep-alive comments every 100 ms for 3 s under a 2 s idle limit, then the answer (the gaps
  // stay far below the limit on a busy machine).
  fake::Reply r = fake::stream_reply(script({}));
  r.body.clear();
  for (int i = 0; i < 30; ++i) {
    r.pause(100ms).write(fake::keep_alive_comment());
  }
  for (auto& a : fake::stream_actions(script({"late"}))) r.body.push_back(a);
  server_.push(r);
  CallOptions options;
  options.limits = short_limits();
  options.limits.idle = 2s;
  auto [result, pieces] = stream("openai", options);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->text, "late");
}

TEST_F(TransportTest, NoHeadersWithinTheSendLimit) {
  fake::Reply r = fake::stream_reply(script({"x"}));
  r.before_headers = 3s;
  server_.push(r);
  CallOptions options;
  options.timeout = 300ms;
  auto [result, pieces] = stream("openai", options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Timeout);
  EXPECT_EQ(result.error().timeout_limit(), 300ms);
}

TEST_F(TransportTest, CancelWhileConnecting) {
  StuckListener stuck;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([&] {
    std::this_thread::sleep_for(200ms);
    flag->store(true);
  });
  const auto start = Clock::now();
  auto result = call_base(*client_, request_, stuck.url(), CallOptions{flag, 30s, short_limits()});
  const auto took = Clock::now() - start;
  setter.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Cancelled);
  // Noticed at the next look at the flag (every 100 ms), not at the 30 s limit.
  EXPECT_LT(took, 10s);
}

TEST_F(TransportTest, FlagSetBeforeTheCallSendsNothing) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  CallOptions options{flag, 8s, short_limits()};
  auto [result, pieces] = stream("openai", options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Cancelled);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_.connections_accepted(), 0u);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TransportTest, CancelWinsOverDataThatIsAlreadyThere) {
  // "two" is let out once the cancel is set; "three" and the end never come, so only the cancel
  // can end the call, however slow the machine.
  auto s = script({"one", "two", "three"});
  s.step_gate = "pieces";
  s.end = fake::StreamEnd::Hold;
  server_.push(fake::stream_reply(s));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  on_piece_ = [&](std::string_view p) {
    if (p == "one") {
      flag->store(true);
      server_.step("pieces");
      std::this_thread::sleep_for(200ms);  // "two" arrives meanwhile
    }
  };
  auto [result, pieces] = stream("openai", CallOptions{flag, 8s, short_limits()});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Cancelled);
  EXPECT_EQ(pieces, (std::vector<std::string>{"one"})) << "nothing handed over after the cancel";
  server_.step("pieces");  // the server writes on, and finds the connection closed by the cancel
  EXPECT_TRUE(server_.wait_until_no_connections(30s));
}

TEST_F(TransportTest, AStreamThatEndsAsTheCancelLandsEndsCancelled) {
  // The last piece and the end marker come in one write; the cancel lands while that piece is
  // handed over, so the end of the stream is read in the same pass.
  fake::Reply reply;
  reply.header("content-type", "text/event-stream");
  reply.write(fake::openai_text_event("first"));
  reply.write(fake::openai_text_event("last") + fake::openai_finish_event("stop") +
              fake::openai_usage_event(12, 5) + fake::done_event());
  reply.then(fake::Action::hold());
  server_.push(reply);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  on_piece_ = [&](std::string_view p) {
    if (p == "last") flag->store(true);
  };
  auto [result, pieces] = stream("openai", CallOptions{flag, 8s, short_limits()});
  ASSERT_FALSE(result.ok()) << "a cancelled call answered " << result->text;
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Cancelled);
  EXPECT_EQ(pieces.back(), "last") << "the cancel landed with the last piece";
}

TEST_F(TransportTest, CancelWhileWaitingForAChunk) {
  auto s = script({"one"});
  s.end = fake::StreamEnd::Hold;
  s.end_marker = false;
  s.finish.reset();
  server_.push(fake::stream_reply(s));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  on_piece_ = [&](std::string_view) {
    std::thread([flag] {
      std::this_thread::sleep_for(150ms);
      flag->store(true);
    }).detach();
  };
  CallOptions options{flag, 8s, short_limits()};
  options.limits.idle = 20s;
  const auto start = Clock::now();
  auto [result, pieces] = stream("openai", options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Cancelled);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(WaitForCancel, ReturnsOnceTheFlagIsSet) {
  std::atomic<bool> flag{false};
  EXPECT_FALSE(wait_for_cancel(flag, Clock::now() + 150ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    flag.store(true);
  });
  wait_for_cancel(flag);
  setter.join();
  EXPECT_TRUE(wait_for_cancel(flag, Clock::now()));
}

}  // namespace
}  // namespace kivo::core::test
