#pragma once
// The update entry of the status menu and the state behind it: the entry's
// text and enabled state, the version installed and waiting for a restart,
// and whether a check is running.
//
// One UpdateMenu lives for the whole run. The status item builds the "update"
// entry, wraps it in an UpdateMenuItem and hands it to the UpdateMenu, which
// set-up then keeps beside AppState:
//
//   auto menu = std::make_shared<UpdateMenu>(tray_update_item);
//   set_update_menu_text(*menu->item, update_text::kChecking, false);

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/poisonable_mutex.hpp"

namespace kivo::desktop {

// The "update" entry of the status menu, as the update flow sees it.
// Implementations may be called from any thread: they carry each change out
// on the main thread and return once it is done. A change that fails throws
// or does nothing; the flow ignores both.
class UpdateMenuItem {
 public:
  virtual ~UpdateMenuItem() = default;
  virtual void set_text(std::string_view text) = 0;
  virtual void set_enabled(bool enabled) = 0;
};

// The entry's texts over the life of an update.
namespace update_text {
inline constexpr std::string_view kIdle = "检查更新…";                     // at start; automatic check done or failed
inline constexpr std::string_view kChecking = "正在检查更新…";             // a check runs (disabled)
inline constexpr std::string_view kUpToDate = "已是最新版本（再次检查）";  // manual check found nothing
inline constexpr std::string_view kRetry = "检查更新失败（重试）";         // manual check failed
std::string downloading(std::string_view version);                         // "正在下载 {}…" (disabled)
std::string restart_to(std::string_view version);                          // "重启以更新到 {}"
}  // namespace update_text

struct UpdateMenu {
  explicit UpdateMenu(std::shared_ptr<UpdateMenuItem> update_item) : item(std::move(update_item)) {}

  // The status menu's "update" entry.
  std::shared_ptr<UpdateMenuItem> item;
  // The version installed and waiting for a restart. Its users carry on when
  // a holder failed (they read it with lock_ignoring_poison and look at
  // poisoned()), so the lock has no message of its own.
  PoisonableMutex<std::optional<std::string>> installed{""};
  // True while a check runs; swapped atomically so only one check starts.
  std::atomic<bool> busy{false};
};

// Sets the entry's text, then its enabled state; failures are ignored.
void set_update_menu_text(UpdateMenuItem& item, std::string_view text, bool enabled);

// The version waiting for a restart; none when nothing waits or when a holder
// of the lock failed.
std::optional<std::string> waiting_version(UpdateMenu& menu);

// Records the installed version; does nothing when a holder of the lock failed.
void store_waiting_version(UpdateMenu& menu, std::string version);

}  // namespace kivo::desktop
