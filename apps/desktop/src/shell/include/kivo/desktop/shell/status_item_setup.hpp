#pragma once
// The set-up hooks of the status item and the update flow, for main: the status item with its
// menu, UpdateMenu and TrayControls as managed objects, the automatic update check on the main
// loop's timer, the icon after a settings change, and the restart into an installed update.
//
//   std::unique_ptr<StatusItem> status_item;   // main's; dropped on the main thread at quit
//   add_status_item_hooks(hooks, {&status_item, [&shell] { shell.quit(); },
//                                 [&guard] { guard.reset(); }});

#include <functional>
#include <memory>

#include "kivo/desktop/shell/status_item.hpp"
#include "kivo/desktop/startup/setup.hpp"

namespace kivo::desktop {

struct StatusItemWiring {
  std::unique_ptr<StatusItem>* slot = nullptr;  // receives the status item
  std::function<void()> quit;                   // ends the main loop
  // Lets go of what only one instance may hold (the single-instance lock), before a restart.
  std::function<void()> release_instance;
};

void add_status_item_hooks(SetupHooks& hooks, StatusItemWiring wiring);

}  // namespace kivo::desktop
