/*
 * Checks that the pool gives blocked tasks enough workers, contains their failures, and lets idle
 * workers go without losing queued work. The concurrency tests use a Gate that opens only when all
 * its tasks run at the same time, so a pool with too few workers shows up as a timed-out gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivo/desktop/app/task_pool.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;

// Opens once `expected` parties have arrived; a party that waits too long reports it.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  // The last arrival wakes the others. The count never goes down, so later arrivals pass at once;
  // the result is false if the gate is still shut after 10 s.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= expected_) opened_.notify_all();
    return opened_.wait_for(lock, 10s, [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int expected_;
  int arrived_ = 0;
};

TEST(TaskPool, BlockedTasksAllProgressAtOnce) {
  // Like a comparison's four streamed columns plus a panel and a compose run: each blocks its
  // worker until all of them are running.
  TaskPool pool;
  Gate gate(6);
  std::vector<std::future<bool>> done;
  // Five workers would not do: the sixth task would stay queued while the other five wait for it.
  for (int i = 0; i < 6; ++i) done.push_back(pool.submit([&] { return gate.arrive_and_wait(); }));
  for (auto& d : done) EXPECT_TRUE(d.get());
}

TEST(TaskPool, ATaskWaitingForItsOwnTasksDoesNotDeadlock) {
  TaskPool pool;
  auto parent = pool.submit([&pool] {
    // Lives on the parent's stack, which holds because the parent collects all four results before
    // it returns.
    Gate columns(4);
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 4; ++i) results.push_back(pool.submit([&] { return columns.arrive_and_wait(); }));
    int finished = 0;
    for (auto& r : results) finished += r.get() ? 1 : 0;
    return finished;
  });
  // Longer than the gate's own 10 s limit; the bounded wait makes a deadlock fail here first.
  ASSERT_EQ(parent.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(parent.get(), 4);
}

TEST(TaskPool, AFailingTaskEndsAloneAndIsReported) {
  TaskPool pool;
  auto failed = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failed.get(), std::runtime_error);

  testing::internal::CaptureStderr();
  std::promise<void> after;
  // spawn hands back no future, so the exception can only be reported on stderr.
  pool.spawn([] { throw std::runtime_error("设置锁不应中毒"); });
  pool.wait_idle();
  pool.spawn([&] { after.set_value(); });
  after.get_future().get();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kivo: 设置锁不应中毒\n");
}

TEST(TaskPool, IdleWorkersEndAndTheDestructorRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(20ms);
    // Each get() waits for its task, so the pool has no work left when the polling starts.
    for (int i = 0; i < 3; ++i) pool.submit([] {}).get();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.worker_count() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.worker_count(), 0u);

    // No worker is left at this point, so new ones must be started. The scope ends right after
    // queueing, and the destructor has to see all eight tasks through.
    for (int i = 0; i < 8; ++i)
      pool.spawn([&] {
        std::this_thread::sleep_for(2ms);
        ++ran;
      });
  }
  EXPECT_EQ(ran.load(), 8);
}

}  // namespace
}  // namespace kivo::desktop
