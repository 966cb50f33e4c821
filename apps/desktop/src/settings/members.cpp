/*
 * Gives a limit action its text, "warn" unless it is Failover, and copies styles.
 */
#include "kivo/desktop/settings/members.hpp"

namespace kivo::desktop {

const char* limit_action_name(LimitAction action) noexcept {
  return action == LimitAction::Failover ? "failover" : "warn";
}

CustomStyle clone_custom_style(const CustomStyle& style) { return style; }

}  // namespace kivo::desktop
