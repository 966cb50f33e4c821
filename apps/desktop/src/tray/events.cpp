// The two handlers of the status item: a menu choice runs its action, a left click toggles the
// quick panel.

#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/tray/tray.hpp"
#include "kivo/desktop/windows/openers.hpp"

namespace kivo::desktop {

void on_tray_menu_event(const AppHandle& app, std::string_view id) {
  if (id == "translate") {
    spawn_translate_selection(app, false);
  } else if (id == "silent") {
    spawn_translate_selection(app, true);
  } else if (id == "compose") {
    toggle_compose_window(app);
  } else if (id == "compare") {
    spawn_compare_selection(app);
  } else if (id == "screenshot") {
    spawn_screenshot_translate(app);
  } else if (id == "silentOcr") {
    spawn_silent_ocr(app);
  } else if (id == "quick") {
    open_quick_panel(app, std::nullopt);
  } else if (id == "history") {
    (void)open_history_window(app);
  } else if (id == "settings") {
    (void)open_settings_window(app);
  } else if (id == kTrayUpdateEntry) {
    // Restarts into an installed update, else starts a manual check.
    choose_update_item(app.managed().get<TrayControls>().update);
  } else if (id == "quit") {
    app.managed().get<TrayControls>().quit();
  }
}

void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event) {
  if (event.kind != TrayIconEvent::Kind::Click || event.button != TrayButton::Left || !event.released) return;
  open_quick_panel(app, event.position);
}

}  // namespace kivo::desktop
