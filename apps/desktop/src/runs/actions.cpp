// The action entries: each starts the short-lived thread of its action and returns at once.

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/desktop/runs/triggers.hpp"

namespace kivo::desktop {
namespace {

// Starts a detached thread whose body is caught at its top: a failure ends the action only.
template <typename Body>
void start_action_thread(Body body) {
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s\n", e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    throw FatalError(std::string("kivo: cannot start an action thread: ") + e.what());
  }
}

}  // namespace

void on_translate_selection_action(const AppHandle& app) { spawn_translate_selection(app, false); }

void on_silent_replace_action(const AppHandle& app) { spawn_translate_selection(app, true); }

void spawn_translate_selection(const AppHandle& app, bool replace) {
  SelectionTrigger trigger{app, std::chrono::steady_clock::now(), replace};
  start_action_thread([trigger = std::move(trigger)] { translate_selection_thread(trigger); });
}

void spawn_screenshot_translate(const AppHandle& app) {
  start_action_thread([app] { ocr_translate_thread(app); });
}

void spawn_silent_ocr(const AppHandle& app) {
  start_action_thread([app] { silent_ocr_thread(app); });
}

void spawn_speak_selection(const AppHandle& app) {
  start_action_thread([app] { speak_selection_thread(app); });
}

void spawn_compare_selection(const AppHandle& app) {
  start_action_thread([app] { compare_selection_thread(app); });
}

}  // namespace kivo::desktop
