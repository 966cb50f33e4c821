// The update entry's texts and the waiting version behind its lock.

#include "kivo/desktop/updater/update_menu.hpp"

#include <exception>

namespace kivo::desktop {

namespace update_text {
std::string downloading(std::string_view version) {
  return "正在下载 " + std::string(version) + "…";
}
std::string restart_to(std::string_view version) {
  return "重启以更新到 " + std::string(version);
}
}  // namespace update_text

void set_update_menu_text(UpdateMenuItem& item, std::string_view text, bool enabled) {
  // A menu that cannot take the change keeps its old face; the flow goes on.
  try {
    item.set_text(text);
  } catch (const std::exception&) {
  }
  try {
    item.set_enabled(enabled);
  } catch (const std::exception&) {
  }
}

std::optional<std::string> waiting_version(UpdateMenu& menu) {
  auto guard = menu.installed.lock_ignoring_poison();
  if (menu.installed.poisoned()) return std::nullopt;
  return *guard;
}

void store_waiting_version(UpdateMenu& menu, std::string version) {
  auto guard = menu.installed.lock_ignoring_poison();
  if (menu.installed.poisoned()) return;
  *guard = std::move(version);
}

}  // namespace kivo::desktop
