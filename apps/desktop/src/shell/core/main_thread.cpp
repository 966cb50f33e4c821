#include "kivo/desktop/shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace kivo::desktop {
namespace {

std::atomic<std::thread::id> g_main_id{};

// One queue and at most one idle source at a time: GLib gives no order
// between separate idle sources, and posted work must keep its order.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static MainQueue* q = new MainQueue;  // never destroyed: posts may race exit
  return *q;
}

void run_guarded(std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo: fatal error on the main thread: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "kivo: fatal error on the main thread\n");
    std::fflush(stderr);
    std::abort();
  }
}

// Runs what was queued when it started; work posted meanwhile waits for the
// next turn of the loop, so a busy poster cannot starve input and drawing.
gboolean drain(gpointer) {
  MainQueue& q = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.queue);
  }
  for (auto& fn : batch) run_guarded(fn);
  std::lock_guard lock(q.mutex);
  if (!q.queue.empty()) return G_SOURCE_CONTINUE;
  q.scheduled = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void init_main_thread() { g_main_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
  MainQueue& q = main_queue();
  bool schedule = false;
  {
    std::lock_guard lock(q.mutex);
    q.queue.push_back(std::move(fn));
    if (!q.scheduled) q.scheduled = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace kivo::desktop
