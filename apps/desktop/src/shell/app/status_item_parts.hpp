#pragma once
// The pieces of the status item (status_item.hpp): the menu in its two forms, and the
// StatusNotifierItem on the session bus. Main thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/tray/tray.hpp"
#include "kivo/desktop/updater/update_menu.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop::status_item_detail {

inline constexpr const char* kMenuPath = "/MenuBar";

// The entries of tray_menu_entries twice: a dbusmenu server at kMenuPath for the panels that
// read menus over the bus, and a GtkMenu for the XEmbed icon and for hosts that ask the item
// to show its menu. A choice in either runs on_tray_menu_event on the main thread.
class StatusMenu {
 public:
  explicit StatusMenu(AppHandle app);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  GtkMenu* gtk_menu() const { return GTK_MENU(gtk_menu_); }
  std::shared_ptr<UpdateMenuItem> update_item() const { return update_item_; }
  // Stops serving the menu over the bus.
  void unpublish();

 private:
  struct Choice;
  AppHandle app_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  GtkWidget* gtk_menu_ = nullptr;
  std::vector<std::unique_ptr<Choice>> choices_;
  std::shared_ptr<UpdateMenuItem> update_item_;
  // Set when the menu goes: changes of the update entry stop waiting for the main thread.
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

// ARGB32 pixels in network byte order, as IconPixmap carries them.
std::vector<std::uint8_t> argb32_network_order(const TrayImage& image);

// org.kde.StatusNotifierItem at /StatusNotifierItem under the name
// org.kde.StatusNotifierItem-<pid>-1, registered with the watcher whenever it appears.
class StatusNotifier {
 public:
  struct Handlers {
    std::function<void(int x, int y)> activate;
    std::function<void(int x, int y)> context_menu;
    std::function<void()> registered;  // a watcher took the item
  };
  // Fails with the bus's error text.
  static Result<std::unique_ptr<StatusNotifier>, std::string> start(GDBusConnection* bus, Handlers handlers,
                                                                     const TrayImage& image);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // True when org.kde.StatusNotifierWatcher has an owner now.
  bool watcher_present() const;
  // A new image; hosts hear NewIcon.
  void set_image(const TrayImage& image);

 private:
  StatusNotifier(GDBusConnection* bus, Handlers handlers, const TrayImage& image);
  static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                   const char* property, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  GVariant* icon_pixmap() const;

  GDBusConnection* bus_;
  Handlers handlers_;
  std::string name_;
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> argb_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  GCancellable* cancellable_;
};

}  // namespace kivo::desktop::status_item_detail
