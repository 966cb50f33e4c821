#pragma once
// The shell is built before the application handle exists (the handle's shell services need
// the shell), yet the shell takes its command handler when it is built. It takes this one: it
// forwards every call to the dispatcher that `main` hands it once the handle exists, and until
// then, or after quit has taken the dispatcher back, answers a command of the table with
// kNotReadyText. Names outside the table stay unknown, as the shell reports them.
//
// Main thread only, like the shell's calls into it.

#include <memory>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/shell/dispatcher.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kNotReadyText = "kivo 还没有准备好，请稍后再试";

class ForwardingInvokeHandler final : public CommandDispatcher {
 public:
  // Calls from now on go to `target`; none takes it back (at quit, so that the application
  // state can go with the last handle).
  void forward_to(std::shared_ptr<CommandDispatcher> target) { target_ = std::move(target); }

  bool has_command(std::string_view command) const override;
  void dispatch(CommandRequest request, Responder responder) override;

 private:
  std::shared_ptr<CommandDispatcher> target_;
};

// The program's dispatcher over its handle, applied settings followed up through the handle.
std::shared_ptr<CommandDispatcher> application_dispatcher(const AppHandle& app);

}  // namespace kivo::desktop
