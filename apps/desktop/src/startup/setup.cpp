// setup_app: the set-up steps in their order, each run once.

#include "kivo/desktop/startup/setup.hpp"

#include <array>
#include <atomic>
#include <string_view>
#include <thread>
#include <utility>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/history/store.hpp"
#include "kivo/desktop/settings/stored_files.hpp"

namespace kivo::desktop {
namespace {

// The watcher runs until the process ends; nothing ever asks it to stop.
const std::atomic<bool> kNeverStop{false};

void start_thread(std::thread thread, const SetupThreads& threads) {
  if (threads.keep) threads.keep->push_back(std::move(thread));
  else thread.detach();
}

}  // namespace

kivo::Result<void, std::string> setup_app(const AppHandle& app, const std::filesystem::path& config_dir,
                                          const SetupHooks& hooks, const SetupThreads& threads) {
  // Steps 2 to 4: settings.json, stats.json, glossaries.json by their load rules.
  StoredRecords loaded = load_stored_files(config_dir);
  // Steps 5 and 6: the proxy and the one HTTP client.
  auto client = build_http_client(startup_proxy_choice(loaded.settings));
  if (!client) return kivo::unexpected(client.error());
  // Step 7: history.db; never fatal, it prints its own lines.
  PreparedHistory history = prepare_history_store(config_dir, loaded.settings.history_retention_days);
  // Step 8: AppState; one registered before stays.
  app.managed().manage(build_app_state(config_dir, loaded, std::move(*client), std::move(history)));
  app.managed().manage(std::make_shared<SetupHooks>(hooks));

  // What the shell draws for the pages itself (a select's open list) takes the loaded theme's
  // style before the first window is built.
  app.shell().follow_page_theme(loaded.settings.theme);

  // Step 10: the three kept windows, hidden; one that exists already is left as it is. (Linux
  // has no Dock to leave: these windows skip the taskbar by their own flags.)
  for (std::string_view label : {"panel", "compose", "compare"}) {
    if (app.shell().has_window(label)) continue;
    if (auto built = app.shell().build_window(label); !built) return kivo::unexpected(built.error());
  }
  // Steps 11 to 13: the status menu, UpdateMenu and the status item.
  if (hooks.status_item) {
    if (auto built = hooks.status_item(app, loaded.settings); !built) return built;
  }
  // Step 14: the hotkeys.
  if (hooks.register_hotkeys) hooks.register_hotkeys(app, loaded.settings);
  // Step 15: the panel-owner watcher, for the life of the process.
  const std::atomic<bool>& stop = threads.stop_watcher ? *threads.stop_watcher : kNeverStop;
  start_thread(std::thread(panel_owner_watch_thread, app, std::cref(stop), threads.panel_watch), threads);
  // Step 16: the automatic update check.
  if (hooks.auto_update_check) hooks.auto_update_check(app);
  // Step 17: the welcome guide, until it has been finished once.
  const bool guide = !loaded.settings.onboarding_done;
  if (threads.guide_started) *threads.guide_started = guide;
  if (guide) start_thread(std::thread(onboarding_thread, app, threads.onboarding), threads);
  return {};
}

}  // namespace kivo::desktop
