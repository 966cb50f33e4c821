#pragma once
// The update flow behind the status menu's "update" entry: one automatic
// check after start-up, manual checks from the entry, the download and
// install of a newer version, and the restart into it.
//
// Set-up builds one UpdateFlow beside the UpdateMenu and starts the
// automatic check; the status menu's handler calls choose_update_item:
//
//   UpdateFlow flow{menu, build_release_updater, spawn_on_pool, restart_shell};
//   auto_update_check(flow);
//   ...
//   choose_update_item(flow);  // the "update" entry was chosen

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kivo/desktop/updater/self_update.hpp"
#include "kivo/desktop/updater/update_menu.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// What the flow needs of the application. Copies share the menu; every task
// holds its own copy.
struct UpdateFlow {
  std::shared_ptr<UpdateMenu> menu;
  // Builds the self-update facility (production: build_release_updater).
  std::function<Result<std::unique_ptr<SelfUpdater>, std::string>()> build_updater;
  // Runs a task on the async runtime and returns at once.
  std::function<void(std::function<void()>)> spawn;
  // Starts the installed version in place of this process; returns only if that failed.
  std::function<void()> restart;
  // Wait before the automatic check (production keeps 10 s).
  std::chrono::nanoseconds auto_check_delay{std::chrono::seconds(10)};
  // Runs a function once after a delay without holding a worker (the main loop's timer), so
  // the wait never keeps the pool, or the end of the program, waiting. When empty, the
  // automatic check waits on a task of its own.
  std::function<void(std::chrono::nanoseconds, std::function<void()>)> after;
};

// The facility from the build's update settings and the running executable.
Result<std::unique_ptr<SelfUpdater>, std::string> build_release_updater();

// Once per launch: after auto_check_delay, starts an automatic check.
void auto_update_check(const UpdateFlow& flow);

// Starts a check on the async runtime unless one runs (then the request is
// dropped; a manual request does not make a running automatic check manual).
// The entry shows "正在检查更新…" and is disabled until the check ends.
void start_update_check(const UpdateFlow& flow, bool manual);

// The check, download and install, run by the task start_update_check starts.
// Clears the menu's busy flag last, whatever happens.
void update_check_task(const UpdateFlow& flow, bool manual);

// The "update" entry was chosen: restart into the version waiting for it, or
// start a manual check when none waits (or its lock is poisoned).
void choose_update_item(const UpdateFlow& flow);

}  // namespace kivo::desktop
