// SetUpEnvironment: the variables set for the shell's set-up and put back afterwards.

#include "kivo/desktop/shell/set_up_environment.hpp"

#include <cstdlib>

namespace kivo::desktop {

SetUpEnvironment::SetUpEnvironment(std::span<const EnvironmentSetting> settings) {
  for (const EnvironmentSetting& s : settings) {
    const char* was = std::getenv(s.name);
    // A variable the user has set, even to empty text, is kept unless the setting may override it.
    if (was && !s.over_users) continue;
    // The old value is copied first, because setenv can invalidate the pointer from getenv.
    Saved saved{s.name, was ? std::optional<std::string>(was) : std::nullopt};
    // Only changes that succeeded are recorded for the destructor to undo.
    if (setenv(s.name, s.value, 1) == 0) changed_.push_back(std::move(saved));
  }
}

SetUpEnvironment::~SetUpEnvironment() {
  for (const Saved& saved : changed_) {
    if (saved.value) setenv(saved.name.c_str(), saved.value->c_str(), 1);
    else unsetenv(saved.name.c_str());
  }
}

}  // namespace kivo::desktop
