// Several streamed calls driven together in one multi: all in flight at once, each ending on
// its own, a shared cancel, the caller giving up the rest.

#include <gmock/gmock.h>

#include <chrono>
#include <map>
#include <thread>

#include "harness.hpp"

namespace kivo::core::test {
namespace {

using ::testing::UnorderedElementsAre;

class BatchTest : public TransportTest {
 protected:
  // Requests carry their own user text, so the fake answers each by what it asks.
  std::vector<ChatRequest> requests(std::size_t n) {
    std::vector<ChatRequest> out;
    for (std::size_t i = 0; i < n; ++i) {
      ChatRequest r = request_;
      r.user_text = "chunk-" + std::to_string(i);
      out.push_back(r);
    }
    return out;
  }
  StreamBatch::CallId start(StreamBatch& batch, const ChatRequest& request, std::string_view provider_id = "openai") {
    const BuiltinProvider& row = provider(provider_id);
    CompletionCall call{row, "fake-model", "sk-test", request, fake_base(server_, row)};
    return batch.start(call, 5s, [this, &request](std::string_view p) { pieces_[request.user_text] += p; });
  }
  // Every call's result by id, in the order they ended.
  std::vector<StreamBatch::Finished> drain(StreamBatch& batch) {
    std::vector<StreamBatch::Finished> out;
    while (auto f = batch.next_finished()) out.push_back(std::move(*f));
    return out;
  }
  std::map<std::string, std::string> pieces_;
};

fake::Reply slow(std::vector<std::string> pieces, int delay_ms, fake::StreamEnd end = fake::StreamEnd::Finish) {
  auto s = script(std::move(pieces));
  s.delay = std::chrono::milliseconds(delay_ms);
  s.end = end;
  return fake::stream_reply(s);
}

// A stream that sends one piece and then nothing, without its end.
fake::StreamScript stalled_script() {
  auto s = script({"p"});
  s.end_marker = false;
  s.finish = std::nullopt;
  s.end = fake::StreamEnd::Hold;
  return s;
}

TEST_F(BatchTest, FourCallsInFlightAtOnceOneFailingWhileTheOthersFinish) {
  const auto asks = requests(4);
  // No answer goes on past its headers until all four requests are in; chunk-2's waits until the
  // other three have ended, so it ends last however the machine schedules the rest.
  const auto gated = [](fake::Reply reply, std::size_t steps) {
    reply.body.insert(reply.body.begin(), fake::Action::step("answers", steps));
    return reply;
  };
  server_.push_for("chunk-0", gated(slow({"a", "b"}, 20), 1));
  server_.push_for("chunk-1", gated(fake::body_reply(500, R"({"error":{"message":"down"}})"), 1));
  server_.push_for("chunk-2", gated(slow({"c"}, 20), 2));
  server_.push_for("chunk-3", gated(slow({"d", "e"}, 20), 1));
  // The test's own limits: the held answers wait as long as a loaded machine needs.
  TransportLimits limits = short_limits();
  limits.idle = 60s;
  limits.error_body = 60s;
  StreamBatch batch(*client_, nullptr, limits);
  for (const auto& r : asks) start(batch, r);
  EXPECT_EQ(batch.in_flight(), 4u);
  std::thread let_go([&] {
    if (server_.wait_for_requests(4, 60s)) server_.step("answers");
  });

  std::vector<StreamBatch::Finished> ended;
  while (ended.size() < 3) {
    auto f = batch.next_finished();
    if (!f) break;
    ended.push_back(std::move(*f));
  }
  let_go.join();
  server_.step("answers");
  for (auto& f : drain(batch)) ended.push_back(std::move(f));
  ASSERT_EQ(ended.size(), 4u);
  std::map<std::size_t, const StreamBatch::Finished*> by_id;
  for (const auto& f : ended) by_id[f.id] = &f;
  ASSERT_EQ(by_id.size(), 4u);
  ASSERT_FALSE(by_id[1]->result.ok());
  EXPECT_EQ(by_id[1]->result.error().kind(), CoreErrorKind::ProviderServerError);
  EXPECT_EQ(by_id[0]->result->text, "ab");
  EXPECT_EQ(by_id[2]->result->text, "c");
  EXPECT_EQ(by_id[3]->result->text, "de");
  EXPECT_EQ(by_id[3]->result->usage, (TokenUsage{12, 5, false}));
  EXPECT_EQ(ended.back().id, 2u);
  EXPECT_EQ(pieces_["chunk-0"], "ab");
  EXPECT_EQ(batch.in_flight(), 0u);

  int most = 0;
  for (const auto& r : server_.requests()) most = std::max(most, r.in_flight);
  EXPECT_EQ(most, 4);
}

TEST_F(BatchTest, CallsStartedWhileOthersRunAndAStalledOneEndsOnItsOwnIdleLimit) {
  const auto asks = requests(3);
  server_.push_for("chunk-0", fake::stream_reply(stalled_script()));
  server_.push_for("chunk-1", slow({"one"}, 20));
  server_.push_for("chunk-2", slow({"two"}, 20));

  // Long enough for the other two to be asked and answered first on a loaded machine.
  TransportLimits limits = short_limits();
  limits.idle = 3s;
  StreamBatch batch(*client_, nullptr, limits);
  start(batch, asks[0]);
  start(batch, asks[1]);
  auto first = batch.next_finished();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 1u);
  start(batch, asks[2]);  // while the stalled one still runs
  auto second = batch.next_finished();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(second->result->text, "two");
  auto third = batch.next_finished();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, 0u);
  ASSERT_FALSE(third->result.ok());
  EXPECT_EQ(third->result.error().kind(), CoreErrorKind::Timeout);
  EXPECT_FALSE(batch.next_finished());
}

TEST_F(BatchTest, ACancelEndsEveryCallAndAnAbortLeavesNothingInFlight) {
  const auto asks = requests(3);
  const auto stalled = stalled_script();
  for (int i = 0; i < 3; ++i) server_.push_for("chunk-" + std::to_string(i), fake::stream_reply(stalled));

  {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Only the cancel ends the stalled calls, however late it lands.
    TransportLimits limits = short_limits();
    limits.idle = 60s;
    StreamBatch batch(*client_, cancel, limits);
    for (const auto& r : asks) start(batch, r);
    std::thread canceller([&] {
      server_.wait_for_requests(3, 30s);
      std::this_thread::sleep_for(100ms);
      cancel->store(true);
    });
    auto ended = drain(batch);
    canceller.join();
    ASSERT_EQ(ended.size(), 3u);
    for (const auto& f : ended) {
      ASSERT_FALSE(f.result.ok());
      EXPECT_EQ(f.result.error().kind(), CoreErrorKind::Cancelled);
    }
  }
  EXPECT_TRUE(server_.wait_until_no_connections(30s));

  server_.reset();
  for (int i = 0; i < 3; ++i) server_.push_for("chunk-" + std::to_string(i), fake::stream_reply(stalled));
  StreamBatch batch(*client_, nullptr, short_limits());
  for (const auto& r : asks) start(batch, r);
  // Drive until a quick fourth call has ended, then give up the three still held.
  auto quick = requests(4);
  server_.push_for("chunk-3", slow({"q"}, 0));
  start(batch, quick[3]);
  auto f = batch.next_finished();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, 3u);
  batch.abort();
  EXPECT_EQ(batch.in_flight(), 0u);
  EXPECT_FALSE(batch.next_finished());
  // The held answers end as their connections close; the finished call's connection may stay
  // in the pool for the next call.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (server_.in_flight() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_.in_flight(), 0);
}

}  // namespace
}  // namespace kivo::core::test
