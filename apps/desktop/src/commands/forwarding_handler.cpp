// The shell's command handler from its start: the dispatcher once main has one.
#include "kivo/desktop/commands/forwarding_handler.hpp"

#include <utility>

#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/startup/settings_follow_up.hpp"

namespace kivo::desktop {

bool ForwardingInvokeHandler::has_command(std::string_view command) const {
  return target_ ? target_->has_command(command) : find_command(command) != nullptr;
}

void ForwardingInvokeHandler::dispatch(CommandRequest request, Responder responder) {
  if (!target_) {
    responder.reject_text(kNotReadyText);
    return;
  }
  // The dispatcher stays alive for the call even if quit takes it back meanwhile.
  auto target = target_;
  target->dispatch(std::move(request), std::move(responder));
}

std::shared_ptr<CommandDispatcher> application_dispatcher(const AppHandle& app) {
  return std::make_shared<InvokeHandler>(app, std::make_shared<AppSettingsFollowUp>(app));
}

}  // namespace kivo::desktop
