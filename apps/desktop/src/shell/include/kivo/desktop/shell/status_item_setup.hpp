#pragma once
// The set-up hooks of the status item and the update flow, for main: the status item with its
// menu, UpdateMenu and TrayControls as managed objects, the automatic update check on the main
// loop's timer, the icon after a settings change, and the restart into an installed update.
//
//   std::unique_ptr<StatusItem> status_item;   // main's; dropped on the main thread at quit
//   add_status_item_hooks(hooks, {&status_item, [&shell] { shell.quit(); },
//                                 [&](ProcessImage image) { restart = image; shell.quit(); }});

#include <functional>
#include <memory>

#include "kivo/desktop/shell/status_item.hpp"
#include "kivo/desktop/startup/setup.hpp"
#include "kivo/desktop/updater/restart.hpp"

namespace kivo::desktop {

struct StatusItemWiring {
  std::unique_ptr<StatusItem>* slot = nullptr;  // receives the status item
  std::function<void()> quit;                   // ends the main loop
  // Ends the main loop for a restart into `image` (checked runnable): the program ends as at
  // quit, and the image then takes its place (QuitWiring::restart).
  std::function<void(ProcessImage image)> restart;
};

void add_status_item_hooks(SetupHooks& hooks, StatusItemWiring wiring);

}  // namespace kivo::desktop
