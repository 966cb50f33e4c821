// The status item's set-up hooks: the item, UpdateMenu, the update flow and the restart.

#include "kivo/desktop/shell/status_item_setup.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <utility>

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

// The installed executable takes this process's place with the same arguments once the program
// has ended as at quit (the user's clipboard back and handed over, the history database closed,
// the instance lock let go), so it starts as the only instance. Only what can be checked before
// anything is let go stops it here: the program then carries on, saying why.
void restart_into_update(const StatusItemWiring& wiring) {
  auto image = this_process_image();
  const auto runnable = image ? check_runnable(*image) : Result<void, std::string>(unexpected(image.error()));
  if (!runnable) {
    std::fprintf(stderr, "kivo: 无法重启到新版本：%s\n", runnable.error().c_str());
    return;
  }
  wiring.restart(std::move(*image));
}

}  // namespace

void add_status_item_hooks(SetupHooks& hooks, StatusItemWiring wiring) {
  hooks.status_item = [wiring](const AppHandle& app, const Settings& settings) -> Result<void, std::string> {
    auto built = StatusItem::build(app, settings.tray_icon_style);
    if (!built) return unexpected(built.error());
    *wiring.slot = std::move(*built);
    auto menu = std::make_shared<UpdateMenu>((*wiring.slot)->update_item());
    app.managed().manage(menu);
    // The flow refers to the pool without holding the handle, which owns the flow.
    TaskPool* pool = &app.pool();
    UpdateFlow flow;
    flow.menu = menu;
    flow.build_updater = build_release_updater;
    flow.spawn = [pool](std::function<void()> task) { pool->spawn(std::move(task)); };
    flow.restart = [wiring] { restart_into_update(wiring); };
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
