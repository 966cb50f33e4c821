// The status item's set-up hooks: the item, UpdateMenu, the update flow and the restart.

#include "kivo/desktop/shell/status_item_setup.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/tray/tray.hpp"
#include "kivo/desktop/updater/restart.hpp"
#include "kivo/desktop/updater/update_flow.hpp"

namespace kivo::desktop {

namespace {

// Runs fn once on the main loop after the delay.
void after_on_main_loop(std::chrono::nanoseconds delay, std::function<void()> fn) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer f) -> gboolean {
        (*static_cast<std::function<void()>*>(f))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer f) { delete static_cast<std::function<void()>*>(f); });
}

// The installed executable takes this process's place with the same arguments, once the
// instance lock, the shortcut grabs and the status item are let go, so it starts as the only
// instance. Returns only when it could not be prepared; after a failed exec nothing that was let
// go can be taken back, so the program ends.
void restart_into_update(const StatusItemWiring& wiring, ManagedStates& managed) {
  auto image = this_process_image();
  if (!image) {
    std::fprintf(stderr, "kivo: 无法重启到新版本：%s\n", image.error().c_str());
    return;
  }
  std::unique_ptr<StatusItem>* slot = wiring.slot;
  const std::string why = restart_process(
      *image, {wiring.release_instance,
               [&managed] {
                 if (auto shortcuts = managed.find<GlobalShortcuts>()) (void)shortcuts->unregister_all();
               },
               [slot] {
                 if (*slot) (*slot)->remove();
               }});
  std::fprintf(stderr, "kivo: 无法重启到新版本：%s\n", why.c_str());
  std::exit(1);
}

}  // namespace

void add_status_item_hooks(SetupHooks& hooks, StatusItemWiring wiring) {
  hooks.status_item = [wiring](const AppHandle& app, const Settings& settings) -> Result<void, std::string> {
    auto built = StatusItem::build(app, settings.tray_icon_style);
    if (!built) return unexpected(built.error());
    *wiring.slot = std::move(*built);
    auto menu = std::make_shared<UpdateMenu>((*wiring.slot)->update_item());
    app.managed().manage(menu);
    // The flow refers to the pool and the managed objects without holding the handle, which
    // owns the flow.
    TaskPool* pool = &app.pool();
    ManagedStates* managed = &app.managed();
    UpdateFlow flow;
    flow.menu = menu;
    flow.build_updater = build_release_updater;
    flow.spawn = [pool](std::function<void()> task) { pool->spawn(std::move(task)); };
    flow.restart = [wiring, managed] { restart_into_update(wiring, *managed); };
    flow.after = after_on_main_loop;
    app.managed().manage(std::make_shared<TrayControls>(TrayControls{wiring.quit, std::move(flow)}));
    return {};
  };
  hooks.auto_update_check = [](const AppHandle& app) {
    if (auto controls = app.managed().find<TrayControls>()) auto_update_check(controls->update);
  };
  hooks.update_tray_icon = [slot = wiring.slot](const AppHandle&, std::string_view style, bool) {
    if (*slot) (*slot)->set_icon(style);
  };
}

}  // namespace kivo::desktop
