// The application handle and the lookup of managed objects.

#include "kivo/desktop/app/handle.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <utility>

#include "kivo/desktop/app/app_state.hpp"

namespace kivo::desktop {

std::string ManagedStates::missing_text(const char* type_name) {
  int status = 0;
  // With no buffer passed in, __cxa_demangle allocates the result with malloc, hence the free
  // below once the text is copied into name. On failure the raw type name is used, and freeing
  // null does nothing.
  char* readable = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type_name;
  std::free(readable);
  return "state not managed: " + name + " was looked up before set-up registered it";
}

AppHandle::AppHandle(std::shared_ptr<ManagedStates> managed, std::shared_ptr<ShellServices> shell,
                     std::shared_ptr<const DesktopServices> desktop, std::shared_ptr<TaskPool> pool,
                     std::shared_ptr<RunEntries> runs)
    : managed_(std::move(managed)),
      shell_(std::move(shell)),
      desktop_(std::move(desktop)),
      pool_(std::move(pool)),
      runs_(std::move(runs)) {
  // Tests the members, since the parameters have already been moved from. A null runs_ is let
  // through here and only throws when runs() is called.
  if (!managed_ || !shell_ || !desktop_ || !pool_)
    throw FatalError("an application handle needs its state, shell, desktop and pool");
}

RunEntries& AppHandle::runs() const {
  if (!runs_) throw FatalError("this build has no translation runs");
  return *runs_;
}

// Looked up on each call; the plain reference doesn't keep the state alive by itself.
AppState& AppHandle::state() const { return managed_->get<AppState>(); }

}  // namespace kivo::desktop
