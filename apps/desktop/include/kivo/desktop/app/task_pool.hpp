#pragma once
// The task pool: the worker threads that run the network work (translations, comparison
// columns, model lists, update checks). A streamed call blocks its worker for as long as the
// model answers, so the pool never makes a task wait for a busy worker: a task that finds no
// idle worker gets a new one. The four columns of a comparison, a panel run, a compose run and
// a command's work all progress at once, and a task that waits for other tasks (a comparison
// waiting for its columns) cannot starve them. Workers left idle for a while end.
//
// Callable from any thread, tasks included. Every task body is caught at its top: an exception
// that escapes a spawned task is printed to standard error as "kivo: {what}" and ends that task
// only; a submitted task hands it to its future instead.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kivo::desktop {

class TaskPool {
 public:
  // How long an idle worker waits for work before it ends.
  static constexpr std::chrono::milliseconds kDefaultIdleKeep{10000};

  explicit TaskPool(std::chrono::milliseconds idle_keep = kDefaultIdleKeep);
  // Waits until every task queued so far, and those they queue, has run and the workers ended
  // (unless it runs on one of its own workers, as the last holder of a handle may: then the
  // workers end on their own once the queue is empty).
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker and does not wait for it.
  void spawn(std::function<void()> task);

  // Runs `task` on a worker; the future gives its result, or its exception.
  template <typename F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
    auto result = job->get_future();
    enqueue([job] { (*job)(); });
    return result;
  }

  // Waits until no task is queued or running (tests use it before they look at the results).
  void wait_idle();

  // Workers alive now, and those running a task (for tests and diagnostics).
  std::size_t worker_count() const;
  std::size_t busy_count() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable work;      // a task was queued, or the pool is stopping
    std::condition_variable finished;  // a worker ended or went idle
    std::deque<std::function<void()>> queue;
    std::size_t workers = 0;
    std::size_t idle = 0;  // workers waiting for work
    std::size_t running = 0;  // tasks being run
    bool stopping = false;
    std::chrono::milliseconds idle_keep;
  };

  void enqueue(std::function<void()> task);
  static void worker_loop(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace kivo::desktop
