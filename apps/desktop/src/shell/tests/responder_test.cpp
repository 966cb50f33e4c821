/*
 * Checks that a Responder gives its callback exactly one reply, whether it is answered, dropped,
 * replaced or raced for by threads, and that work posted to the main thread runs there in order.
 * The main-thread test turns the GLib main context itself, since no application loop runs here.
 */
#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/desktop/shell/dispatcher.hpp"
#include "kivo/desktop/shell/main_thread.hpp"

namespace kivo::desktop {
namespace {

// Collects replies as (ok, JSON text). The callback keeps a pointer to this object, so it must
// outlive each Responder it makes.
struct Answers {
  std::vector<std::pair<bool, std::string>> got;
  Responder make(std::string command = "copy_text") {
    return Responder(std::move(command), [this](bool ok, std::string json) { got.emplace_back(ok, std::move(json)); });
  }
};

TEST(Responder, AnswersExactlyOnce) {
  Answers a;
  {
    Responder r = a.make();
    r.resolve({{"x", 1}});
    r.reject_text("too late");
    r.resolve(2);
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0], (std::pair<bool, std::string>{true, R"({"x":1})"}));
}

// The expected entries follow the order in which the replies were lost: at the end of a scope, at
// the assignment over "first", by an explicit rejection, and on a worker thread.
TEST(Responder, ADroppedOrOverwrittenReplyRejects) {
  Answers a;
  { Responder r = a.make("get_settings"); }
  {
    Responder r = a.make("first");
    Responder moved = std::move(r);  // the moved-from one owes nothing
    moved = a.make("second");        // replacing an unanswered reply drops it
    moved.reject_text("读不到 HOME");
  }
  {
    Responder r = a.make("worker");
    // The last owner dies on the worker, so the rejection is recorded from there; the join comes
    // before got is read.
    std::thread([r = std::move(r)]() mutable { Responder gone = std::move(r); }).join();
  }
  ASSERT_EQ(a.got.size(), 4u);
  EXPECT_EQ(a.got[0], (std::pair<bool, std::string>{false, "\"Command get_settings ended without a reply\""}));
  EXPECT_EQ(a.got[1], (std::pair<bool, std::string>{false, "\"Command first ended without a reply\""}));
  EXPECT_EQ(a.got[2], (std::pair<bool, std::string>{false, "\"读不到 HOME\""}));
  EXPECT_EQ(a.got[3], (std::pair<bool, std::string>{false, "\"Command worker ended without a reply\""}));
}

TEST(Responder, RacingAnswersFromThreadsGiveOne) {
  Answers a;
  std::mutex m;
  // The mutex guards only the test's vector; that a single reply arrives is up to the Responder.
  Responder r("race", [&](bool ok, std::string json) {
    std::lock_guard lock(m);
    a.got.emplace_back(ok, std::move(json));
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&r, i] { r.resolve(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(a.got.size(), 1u);
}

TEST(MainThread, RunsPostedWorkInOrderAndWaitsInline) {
  init_main_thread();
  EXPECT_TRUE(is_main_thread());
  EXPECT_EQ(run_on_main_and_wait([] { return 7; }), 7);  // inline, no loop needed

  std::vector<int> order;
  int done = 0;
  std::thread worker([&] {
    EXPECT_FALSE(is_main_thread());
    for (int i = 0; i < 100; ++i) run_on_main([&order, i] { order.push_back(i); });
    // Queued behind the 100 posts, so it sees all of them done; the vector is touched only on the
    // main thread until the join.
    EXPECT_EQ(run_on_main_and_wait([&] { return static_cast<int>(order.size()); }), 100);
    // An exception thrown on the main thread is rethrown to the waiting caller.
    EXPECT_THROW(run_on_main_and_wait([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // Posted rather than set here, so the flag is written and read on the main thread and needs no
    // atomic.
    run_on_main([&done] { done = 1; });
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace kivo::desktop
