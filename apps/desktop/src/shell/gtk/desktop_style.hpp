#pragma once
// Sets GTK's gtk-application-prefer-dark-theme for the pages' theme setting and the desktop's
// dark or light style. WebKitGTK answers the pages' "(prefers-color-scheme: dark)" from it, so
// the "system" theme follows the desktop (a plain GTK 3 program never sees the style that GNOME
// 42 and later, KDE and others publish); and GTK draws by it a select's open list, a GTK menu
// that no page style reaches, so a fixed theme's list matches its page. Main thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "kivo/desktop/shell/desktop_style.hpp"

namespace kivo::desktop {

class DesktopStyleFollower {
 public:
  // Starts reading the style; nothing waits for the answer (a desktop without a settings portal
  // must not delay the start). Without a session bus there is no desktop style to follow.
  DesktopStyleFollower();
  ~DesktopStyleFollower();
  DesktopStyleFollower(const DesktopStyleFollower&) = delete;
  DesktopStyleFollower& operator=(const DesktopStyleFollower&) = delete;

  // The pages' theme setting in force ("system" until told).
  void set_page_theme(std::string_view theme);

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_read_one(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self);
  static void on_gnome_scheme_changed(GSettings* settings, const gchar*, gpointer self);

  void read_portal(const char* method, GAsyncReadyCallback done);
  // No settings portal answered: GNOME's own key, where its schema is installed.
  void follow_gnome_scheme();
  // A read's reply, taken: (v) holding the value.
  void apply_reply(GVariant* reply);
  void apply_appearance(GVariant* value);
  void apply(DesktopStyle style);
  // Sets the preference that the page theme and the desktop's style give.
  void update();

  GCancellable* cancellable_ = nullptr;
  GtkSettings* gtk_ = nullptr;
  // The desktop's own preference, before this changed it: what holds with no style published.
  bool desktop_own_ = false;
  DesktopStyle style_ = DesktopStyle::kNoPreference;
  std::string page_theme_ = "system";
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  GSettings* gnome_ = nullptr;
};

}  // namespace kivo::desktop
