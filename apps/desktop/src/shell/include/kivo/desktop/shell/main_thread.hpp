#pragma once
// Work for the main thread (the GTK main loop). Window, web-view and page work
// runs only there; other threads hand it over with run_on_main.

#include <exception>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace kivo::desktop {

// Records the calling thread as the main thread. Call once, on the thread
// that will run the GLib default main context, before anything is posted.
void init_main_thread();

// True on the thread recorded by init_main_thread.
bool is_main_thread();

// Queues fn to run on the main thread. Callable from any thread; functions
// posted from one thread run in the order they were posted. An exception
// escaping fn ends the program: the main thread has no one to hand it to.
void run_on_main(std::function<void()> fn);

// Runs fn on the main thread and returns its result: inline when already on
// the main thread, otherwise posted and awaited (an exception is rethrown
// here). Never call it from a thread the main thread is itself waiting for.
template <typename F>
auto run_on_main_and_wait(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (is_main_thread()) return fn();
  std::promise<R> done;
  auto result = done.get_future();
  run_on_main([&fn, &done] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        done.set_value();
      } else {
        done.set_value(fn());
      }
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace kivo::desktop
