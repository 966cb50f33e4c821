#pragma once
// What an applied settings record asks of the desktop, carried out through the application
// handle: the three "settings://" events to every window, and on the main thread the shell's own
// drawing for the pages in the theme's style and, through the hooks that set-up registered, the
// hotkeys bound again and the status item's icon.
// Every call hands its work over and returns at once; none waits for the main thread.
//
// Cheap to build: a command that applies settings builds one over its handle,
//   AppSettingsFollowUp follow_up(app);
//   apply_settings(follow_up, app.state().settings, next);

#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/settings/apply.hpp"

namespace kivo::desktop {

class AppSettingsFollowUp final : public SettingsFollowUp {
 public:
  explicit AppSettingsFollowUp(AppHandle app) : app_(std::move(app)) {}

  void reregister_hotkeys(const Settings& settings) override;
  void emit_to_all(std::string_view event, std::string payload) override;
  void update_tray_icon(std::string_view style, bool template_image) override;
  void follow_page_theme(std::string_view theme) override;

 private:
  AppHandle app_;
};

}  // namespace kivo::desktop
