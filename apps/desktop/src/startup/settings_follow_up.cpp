// An applied settings record's follow-up work, handed to the pages and the main thread.

#include "kivo/desktop/startup/settings_follow_up.hpp"

#include <memory>
#include <utility>

#include "kivo/desktop/startup/setup.hpp"

namespace kivo::desktop {

// Hotkey and tray changes go through the SetupHooks that setup_app registered, and are skipped
// when the record or that hook is absent. Both are posted to the main thread with their own copies
// of what they need, while events and the page theme are passed straight on.
void AppSettingsFollowUp::reregister_hotkeys(const Settings& settings) {
  auto hooks = app_.managed().find<SetupHooks>();
  if (!hooks || !hooks->reregister_hotkeys) return;
  app_.shell().post_to_main([app = app_, hooks, settings] { hooks->reregister_hotkeys(app, settings); });
}

void AppSettingsFollowUp::emit_to_all(std::string_view event, std::string payload) {
  app_.events().emit_all_json(event, std::move(payload));
}

void AppSettingsFollowUp::follow_page_theme(std::string_view theme) { app_.shell().follow_page_theme(theme); }

// The style is copied into a string because the posted work may run after the caller's view has
// ended.
void AppSettingsFollowUp::update_tray_icon(std::string_view style, bool template_image) {
  auto hooks = app_.managed().find<SetupHooks>();
  if (!hooks || !hooks->update_tray_icon) return;
  app_.shell().post_to_main([app = app_, hooks, style = std::string(style), template_image] {
    hooks->update_tray_icon(app, style, template_image);
  });
}

}  // namespace kivo::desktop
