// The update flow: automatic and manual checks, download and install, and the restart.

#include "kivo/desktop/updater/update_flow.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

namespace kivo::desktop {

namespace {

UpdateMenu& menu_of(const UpdateFlow& flow) {
  if (!flow.menu) throw std::logic_error("UpdateMenu is not registered");
  return *flow.menu;
}

// Clears the busy flag when the task ends, however it ends.
struct BusyRelease {
  UpdateMenu& menu;
  ~BusyRelease() { menu.busy.store(false); }
};

void report_failure(UpdateMenu& menu, const std::string& error, bool manual) {
  std::fprintf(stderr, "kivo: 检查更新失败：%s\n", error.c_str());
  set_update_menu_text(*menu.item, manual ? update_text::kRetry : update_text::kIdle, true);
}

// The steps that can fail; the error text goes to report_failure.
Result<void, std::string> check_and_install(const UpdateFlow& flow, UpdateMenu& menu, bool manual) {
  auto updater = flow.build_updater();
  if (!updater) return unexpected(updater.error());
  auto found = (*updater)->check();
  if (!found) return unexpected(found.error());
  if (!*found) {
    set_update_menu_text(*menu.item, manual ? update_text::kUpToDate : update_text::kIdle, true);
    return {};
  }
  const std::string version = (*found)->version;
  set_update_menu_text(*menu.item, update_text::downloading(version), false);
  auto installed = (*updater)->download_and_install(**found);
  if (!installed) return unexpected(installed.error());
  set_update_menu_text(*menu.item, update_text::restart_to(version), true);
  store_waiting_version(menu, version);
  return {};
}

}  // namespace

Result<std::unique_ptr<SelfUpdater>, std::string> build_release_updater() {
  auto settings = release_updater_settings();
  if (!settings) return unexpected(settings.error());
  auto updater = Updater::build(std::move(*settings));
  if (!updater) return unexpected(updater.error());
  return std::unique_ptr<SelfUpdater>(std::move(*updater));
}

void auto_update_check(const UpdateFlow& flow) {
  if (flow.after) {
    flow.after(flow.auto_check_delay, [flow] { start_update_check(flow, false); });
    return;
  }
  flow.spawn([flow] {
    std::this_thread::sleep_for(flow.auto_check_delay);
    start_update_check(flow, false);
  });
}

void start_update_check(const UpdateFlow& flow, bool manual) {
  UpdateMenu& menu = menu_of(flow);
  if (menu.busy.exchange(true)) return;
  set_update_menu_text(*menu.item, update_text::kChecking, false);
  try {
    flow.spawn([flow, manual] { update_check_task(flow, manual); });
  } catch (...) {
    // No task will clear the flag: leave the entry usable.
    set_update_menu_text(*menu.item, update_text::kIdle, true);
    menu.busy.store(false);
    throw;
  }
}

void update_check_task(const UpdateFlow& flow, bool manual) {
  UpdateMenu& menu = menu_of(flow);
  BusyRelease release{menu};
  try {
    if (auto done = check_and_install(flow, menu, manual); !done) report_failure(menu, done.error(), manual);
  } catch (const std::exception& e) {
    // An unexpected failure still ends like a failed check, so the entry never stays disabled.
    report_failure(menu, e.what(), manual);
  }
}

void choose_update_item(const UpdateFlow& flow) {
  UpdateMenu& menu = menu_of(flow);
  if (waiting_version(menu)) {
    flow.restart();
    return;
  }
  start_update_check(flow, true);
}

}  // namespace kivo::desktop
