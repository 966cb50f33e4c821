#pragma once
// Who the floating panel and the compose window belong to. Applications are identified by the
// decimal text of their process id; two are the same when the texts are equal.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kivo::desktop {

// None when the pid text is this process's own (own_pid, decimal), else the text unchanged.
std::optional<std::string> exclude_own_pid(std::optional<std::string> pid, pid_t own_pid);

// The watcher's rule: hide the panel only when it is not pinned, its owner and the focused
// application are both known, neither is this process, and they differ.
bool panel_should_hide(bool pinned, const std::optional<std::string>& owner,
                       const std::optional<std::string>& focused, std::string_view own_pid);

// The application the compose window writes back to when a page opens it pre-filled: from the
// panel, the panel's owner unless it is unknown or this process; else, and from any other
// window, the focused application unless it is this process. None when neither is known.
std::optional<std::string> compose_target_for(std::string_view calling_window,
                                              const std::optional<std::string>& panel_owner,
                                              std::optional<std::string> focused, pid_t own_pid);

}  // namespace kivo::desktop
