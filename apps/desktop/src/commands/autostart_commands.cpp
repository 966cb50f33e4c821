// The command table's launch-at-login entries over the XDG autostart entry.
#include <string>

#include "kivo/desktop/autostart/autostart.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"

namespace kivo::desktop {
namespace {

// Adapts the launch-at-login calls to command replies: each handler hands its result to
// state_reply, which passes an error text on or renders the bool as a JSON literal. The setter
// answers with the state read back from the entry, not the one requested.
Reply state_reply(const kivo::Result<bool, std::string>& state) {
  if (!state) return kivo::unexpected(state.error());
  return std::string(*state ? "true" : "false");
}

Reply run_set_autostart(const CommandCall& call) {
  auto enabled = call.args().required<bool>("enabled");
  if (!enabled) return kivo::unexpected(std::move(enabled).error());
  return state_reply(set_autostart(*enabled));
}

Reply run_autostart_status(const CommandCall&) { return state_reply(autostart_status()); }

constexpr CommandEntry kEntries[] = {
    {"set_autostart", RunOn::Ordered, run_set_autostart, "enabled"},
    {"autostart_status", RunOn::Ordered, run_autostart_status, ""},
};

}  // namespace

// The table has static storage, so the span stays valid.
std::span<const CommandEntry> autostart_command_entries() { return kEntries; }

}  // namespace kivo::desktop
