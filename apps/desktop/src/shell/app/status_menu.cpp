// The status menu in its two forms, the dbusmenu tree and the GtkMenu, and its "update" entry,
// which any thread may change.

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include "kivo/desktop/shell/main_thread.hpp"
#include "status_item_parts.hpp"

namespace kivo::desktop::status_item_detail {

namespace {

// The "update" entry in both menus. Any thread may change it and waits for the change, unless
// the menu is gone meanwhile (the program is ending and the main loop serves no one). The last
// owner may be any thread: the items are let go on the main thread.
class TrayUpdateItem final : public UpdateMenuItem {
 public:
  TrayUpdateItem(DbusmenuMenuitem* bus_item, GtkWidget* gtk_item, std::shared_ptr<std::atomic<bool>> gone)
      : bus_item_(DBUSMENU_MENUITEM(g_object_ref(bus_item))),
        gtk_item_(GTK_WIDGET(g_object_ref(gtk_item))),
        gone_(std::move(gone)) {}
  ~TrayUpdateItem() override {
    run_on_main([bus_item = bus_item_, gtk_item = gtk_item_] {
      g_object_unref(bus_item);
      g_object_unref(gtk_item);
    });
  }
  void set_text(std::string_view text) override {
    change([bus_item = bus_item_, gtk_item = gtk_item_, label = std::string(text)] {
      dbusmenu_menuitem_property_set(bus_item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      gtk_menu_item_set_label(GTK_MENU_ITEM(gtk_item), label.c_str());
    });
  }
  void set_enabled(bool enabled) override {
    change([bus_item = bus_item_, gtk_item = gtk_item_, enabled] {
      dbusmenu_menuitem_property_set_bool(bus_item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
      gtk_widget_set_sensitive(gtk_item, enabled);
    });
  }

 private:
  void change(std::function<void()> work) {
    if (gone_->load()) return;
    if (is_main_thread()) return work();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    run_on_main([work = std::move(work), done, gone = gone_] {
      if (!gone->load()) work();
      done->set_value();
    });
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (gone_->load()) return;
    }
  }

  DbusmenuMenuitem* bus_item_;
  GtkWidget* gtk_item_;
  std::shared_ptr<std::atomic<bool>> gone_;
};

}  // namespace

// What a menu item's signal needs: the handle and the entry's id.
struct StatusMenu::Choice {
  AppHandle app;
  std::string_view id;

  // Leaves the signal first: the action may end the loop or restart the program.
  void choose() const {
    run_on_main([app = app, id = id] { on_tray_menu_event(app, id); });
  }
  static void on_bus_item(DbusmenuMenuitem*, guint, gpointer self) { static_cast<Choice*>(self)->choose(); }
  static void on_gtk_item(GtkMenuItem*, gpointer self) { static_cast<Choice*>(self)->choose(); }
};

StatusMenu::StatusMenu(AppHandle app) : app_(std::move(app)) {
  root_ = dbusmenu_menuitem_new();
  gtk_menu_ = gtk_menu_new();
  g_object_ref_sink(gtk_menu_);
  for (const TrayMenuEntry& entry : tray_menu_entries()) {
    DbusmenuMenuitem* bus_item = dbusmenu_menuitem_new();
    GtkWidget* gtk_item = nullptr;
    if (entry.separator()) {
      dbusmenu_menuitem_property_set(bus_item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      gtk_item = gtk_separator_menu_item_new();
    } else {
      const std::string label(entry.text);
      dbusmenu_menuitem_property_set(bus_item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      dbusmenu_menuitem_property_set_bool(bus_item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      dbusmenu_menuitem_property_set_bool(bus_item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      gtk_item = gtk_menu_item_new_with_label(label.c_str());
      auto& choice = choices_.emplace_back(std::make_unique<Choice>(Choice{app_, entry.id}));
      g_signal_connect(bus_item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(Choice::on_bus_item),
                       choice.get());
      g_signal_connect(gtk_item, "activate", G_CALLBACK(Choice::on_gtk_item), choice.get());
      if (entry.id == kTrayUpdateEntry) update_item_ = std::make_shared<TrayUpdateItem>(bus_item, gtk_item, gone_);
    }
    dbusmenu_menuitem_child_append(root_, bus_item);
    g_object_unref(bus_item);  // the root holds it
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu_), gtk_item);
  }
  gtk_widget_show_all(gtk_menu_);
  server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(server_, root_);
}

void StatusMenu::unpublish() {
  if (!server_) return;
  g_object_unref(server_);
  server_ = nullptr;
}

StatusMenu::~StatusMenu() {
  gone_->store(true);
  unpublish();
  // The signals of items still held by the update entry must not reach the choices any more.
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_menu_));
  for (GList* c = children; c; c = c->next) {
    g_signal_handlers_disconnect_matched(c->data, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(Choice::on_gtk_item), nullptr);
  }
  g_list_free(children);
  GList* items = dbusmenu_menuitem_get_children(root_);
  for (GList* c = items; c; c = c->next) {
    g_signal_handlers_disconnect_matched(c->data, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(Choice::on_bus_item), nullptr);
  }
  gtk_widget_destroy(gtk_menu_);
  g_object_unref(gtk_menu_);
  g_object_unref(root_);
}

}  // namespace kivo::desktop::status_item_detail
