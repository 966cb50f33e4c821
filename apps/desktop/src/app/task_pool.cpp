// The task pool: a worker for every task that finds none idle, idle workers ending in time.

#include "kivo/desktop/app/task_pool.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "kivo/desktop/poisonable_mutex.hpp"

namespace kivo::desktop {
namespace {

// The pool whose worker this thread is, if any.
thread_local const void* current_pool = nullptr;

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idle_keep) : shared_(std::make_shared<Shared>()) {
  shared_->idle_keep = idle_keep;
}

TaskPool::~TaskPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work.notify_all();
  if (current_pool == shared_.get()) return;
  shared_->finished.wait(lock, [this] { return shared_->workers == 0; });
}

void TaskPool::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->finished.wait(lock, [this] { return shared_->queue.empty() && shared_->running == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  enqueue([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kivo: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "kivo: a task ended with an unknown failure\n");
    }
  });
}

void TaskPool::enqueue(std::function<void()> task) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue.push_back(std::move(task));
  // Every queued task has a worker of its own coming: an idle one, or a new one.
  if (shared_->queue.size() > shared_->idle) {
    ++shared_->workers;
    try {
      std::thread(worker_loop, shared_).detach();
    } catch (const std::system_error& e) {
      --shared_->workers;
      throw FatalError(std::string("kivo: cannot start a worker thread: ") + e.what());
    }
  }
  shared_->work.notify_one();
}

void TaskPool::worker_loop(std::shared_ptr<Shared> shared) {
  pthread_setname_np(pthread_self(), "kivo-task");
  current_pool = shared.get();
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (!shared->queue.empty()) {
      auto task = std::move(shared->queue.front());
      shared->queue.pop_front();
      ++shared->running;
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      --shared->running;
      if (shared->running == 0 && shared->queue.empty()) shared->finished.notify_all();
      continue;
    }
    if (shared->stopping) break;
    ++shared->idle;
    bool woke = shared->work.wait_for(lock, shared->idle_keep, [&] {
      return !shared->queue.empty() || shared->stopping;
    });
    --shared->idle;
    if (!woke) break;  // idle for the whole keep time
  }
  --shared->workers;
  shared->finished.notify_all();
}

std::size_t TaskPool::worker_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

std::size_t TaskPool::busy_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

}  // namespace kivo::desktop
