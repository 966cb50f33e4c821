#pragma once
// A mutex that owns the value it guards and remembers a holder that failed.
// Shared by the application state and the desktop services' own state (the speech lock).
//
// When an exception unwinds through a scope that holds the lock, the value may be half changed,
// so the lock marks itself poisoned. Taking a poisoned lock ends the program, from whatever
// thread: one line "kivo: " and the lock's message on standard error, exit status 101. No code
// turns it into a reply and carries on, since every later user of that lock would fail too (or
// worse, work on the half-changed value); a restart begins again from the stored files.
//
//   PoisonableMutex<Settings> settings("设置锁不应中毒", default_settings());
//   {
//     auto guard = settings.lock();
//     guard->theme = "dark";
//   }

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace kivo {

// A broken invariant that ends the thread (or the program, on the main thread).
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The end of the program at a poisoned lock. Quick: other threads may hold anything, so no
// destructors run; the kernel releases the single-instance lock and SQLite recovers its log.
[[noreturn]] inline void end_on_poisoned_lock(const std::string& message) {
  std::fprintf(stderr, "kivo: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

template <typename T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      if (owner_ == nullptr) return;
      // More exceptions in flight than when the lock was taken: this scope is unwinding.
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}

    PoisonableMutex* owner_;
    int exceptions_;
  };

  explicit PoisonableMutex(std::string poison_message, T value = T{})
      : message_(std::move(poison_message)), value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock; ends the program with the lock's message when a previous holder failed.
  Guard lock() {
    mutex_.lock();
    if (poisoned_) end_on_poisoned_lock(message_);
    return Guard(*this);
  }

  // For the few locks whose users carry on after a failed holder: takes the lock anyway.
  Guard lock_ignoring_poison() {
    mutex_.lock();
    return Guard(*this);
  }

  // Safe to ask while holding the lock.
  bool poisoned() const { return poisoned_.load(); }

  const std::string& message() const { return message_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::string message_;
  T value_;
};

}  // namespace kivo
