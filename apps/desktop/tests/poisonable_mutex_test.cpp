#include "kivo/desktop/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kivo::desktop {
namespace {

TEST(PoisonableMutex, FailedHolderPoisonsTheLock) {
  PoisonableMutex<std::string> lock("设置锁不应中毒", "before");
  {
    auto guard = lock.lock();
    *guard = "changed";
  }
  EXPECT_FALSE(lock.poisoned());
  EXPECT_EQ(*lock.lock(), "changed");

  try {
    auto guard = lock.lock();
    guard->append(" halfway");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  // Taking it ends the program, whatever catches exceptions around the taker.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          (void)lock.lock();
        } catch (...) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(101), "^kivo: 设置锁不应中毒\n$");
  // Users that carry on after a failure still reach the value.
  EXPECT_EQ(*lock.lock_ignoring_poison(), "changed halfway");
}

TEST(PoisonableMutex, LockTakenDuringUnwindingIsNotPoisonedByIt) {
  PoisonableMutex<int> lock("统计锁不应中毒", 1);
  struct TakesLockInDestructor {
    PoisonableMutex<int>* lock;
    ~TakesLockInDestructor() { *lock->lock() += 1; }
  };
  try {
    TakesLockInDestructor cleanup{&lock};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  // The guard lived entirely inside the unwinding; it did not fail while holding the lock.
  EXPECT_FALSE(lock.poisoned());
  EXPECT_EQ(*lock.lock(), 2);
}

}  // namespace
}  // namespace kivo::desktop
