// Who the floating panel and the compose window belong to, and when the panel's owner is gone.

#include "kivo/desktop/windows/ownership.hpp"

namespace kivo::desktop {

// Decides, from process ids held as text, which application a window belongs to and when the panel
// has lost its owner, without keeping any state.
std::optional<std::string> exclude_own_pid(std::optional<std::string> pid, pid_t own_pid) {
  if (pid && *pid == std::to_string(own_pid)) return std::nullopt;
  return pid;
}

bool panel_should_hide(bool pinned, const std::optional<std::string>& owner,
                       const std::optional<std::string>& focused, std::string_view own_pid) {
  // An unknown owner or focus is no proof that the owner was left, so the panel stays.
  if (pinned || !owner || !focused) return false;
  // With owner 100 and our own id 200, focus on 200 keeps the panel and focus on 300 hides it.
  if (*owner == own_pid || *focused == own_pid) return false;
  return *owner != *focused;
}

std::optional<std::string> compose_target_for(std::string_view calling_window,
                                              const std::optional<std::string>& panel_owner,
                                              std::optional<std::string> focused, pid_t own_pid) {
  if (calling_window == "panel") {
    // A missing owner, or one that is this process, falls through to the focused application.
    if (auto owner = exclude_own_pid(panel_owner, own_pid)) return owner;
  }
  return exclude_own_pid(std::move(focused), own_pid);
}

}  // namespace kivo::desktop
