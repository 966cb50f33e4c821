#pragma once
// The status item on Linux desktops: a StatusNotifierItem on the session bus whose menu is a
// dbusmenu server, registered with org.kde.StatusNotifierWatcher (and again whenever that
// name gets a new owner); without a watcher at start, an XEmbed tray icon (GtkStatusIcon) with
// the same menu on a right click. Without either kind of tray kivo runs on with its hotkeys:
// one "kivo: " line says so.
//
// Menu choices go to on_tray_menu_event, left clicks (SNI Activate, or the tray icon's button
// release) to on_tray_icon_event, both on the main thread.
//
//   auto item = StatusItem::build(app, settings.tray_icon_style);   // main thread
//   auto menu = std::make_shared<UpdateMenu>((*item)->update_item());
//   (*item)->set_icon(style);                                     // after a settings change
//
// Main thread only, except the update entry (update_item), which any thread may change: the
// change runs on the main thread and the caller waits for it.

#include <memory>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/updater/update_menu.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

class StatusItem {
 public:
  // Builds the menu and the status item with the image of `style` (the trayIconStyle setting
  // as stored). Fails when the image or the menu cannot be made.
  static Result<std::unique_ptr<StatusItem>, std::string> build(const AppHandle& app, std::string_view style);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // The image and template rule of `style`; a style without an image leaves the icon alone.
  void set_icon(std::string_view style);
  // The menu's "update" entry.
  std::shared_ptr<UpdateMenuItem> update_item() const;
  // Takes the item off the bus and the tray (before a restart); the object stays harmless.
  void remove();

  struct Parts;

 private:
  explicit StatusItem(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace kivo::desktop
