// The StatusNotifierItem on the session bus: its properties and methods, and its registration
// with org.kde.StatusNotifierWatcher each time that name gets an owner.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "status_item_parts.hpp"

namespace kivo::desktop::status_item_detail {

namespace {

// Exports one D-Bus object through which a desktop panel draws the tray icon and reports clicks on
// it. start() exports the object, asks for a bus name and then watches for the watcher; when an
// owner appears, the item sends it that name, and an accepted reply ends in the registered
// handler. Panels pull the icon by reading properties, answered from the pixels last stored, while
// clicks arrive as method calls passed on to the handlers. The callbacks carry a bare pointer to
// the item, so the destructor must detach them before the memory goes.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before the callbacks see them. A new
// property therefore needs an entry here as well as a branch in on_get_property.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, because the returned pointer
// belongs to the node. Null if the XML does not parse.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// The element type is spelled out because an empty array has no child to infer it from. The result
// is a floating reference, taken over by whatever it is put into or returned to.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Moves alpha from last to first in each pixel: the bytes 10 20 30 FF become FF 10 20 30. Working
// byte by byte gives the same order on any host. Colours are not multiplied by alpha, and an
// incomplete pixel at the end stays zero.
std::vector<std::uint8_t> argb32_network_order(const TrayImage& image) {
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  return argb;
}

// Only gathers state and takes its own reference on the connection; nothing is sent yet. With
// process id 4242 the name ends in "-4242-1", which keeps two running programs apart.
StatusNotifier::StatusNotifier(GDBusConnection* bus, Handlers handlers, const TrayImage& image)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      handlers_(std::move(handlers)),
      name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      width_(static_cast<int>(image.width)),
      height_(static_cast<int>(image.height)),
      argb_(argb32_network_order(image)),
      cancellable_(g_cancellable_new()) {}

// On an early return the unique_ptr destroys the half-built item, and the destructor undoes just
// the steps whose id or flag was set.
Result<std::unique_ptr<StatusNotifier>, std::string> StatusNotifier::start(GDBusConnection* bus, Handlers handlers,
                                                                            const TrayImage& image) {
  std::unique_ptr<StatusNotifier> item(new StatusNotifier(bus, std::move(handlers), image));
  // The empty third slot is the property setter: every property is declared read-only.
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  GError* error = nullptr;
  // The item's address is the callbacks' user data. It stays valid when the unique_ptr is moved to
  // the caller, since the object itself does not move.
  item->object_id_ = g_dbus_connection_register_object(bus, kItemPath, item_interface(), &vtable, item.get(),
                                                       nullptr, &error);
  if (item->object_id_ == 0) {
    std::string why = error ? error->message : "cannot export the status item";
    g_clear_error(&error);
    return unexpected(why);
  }
  // The name first, so that a watcher reading the item finds it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", item->name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::string why = error ? error->message : "cannot own the status item's name";
    g_clear_error(&error);
    return unexpected(why);
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // 1 is the bus's answer for becoming the primary owner; 3, for example, means another connection
  // has the name.
  item->name_owned_ = answer == 1;
  // A refused name is not a failure: the item registers under the connection's unique name,
  // something like ":1.57", which the destructor must not try to release.
  if (!item->name_owned_) item->name_ = g_dbus_connection_get_unique_name(bus);
  // Called once now when a watcher runs, and again for every new owner of the name.
  item->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, nullptr, item.get(), nullptr);
  // The watch reports through the main loop, so registration is still pending when the caller gets
  // the item.
  return item;
}

StatusNotifier::~StatusNotifier() {
  // A registration call may still be in flight. Cancelling makes on_registered take its error
  // path, which does not touch the item.
  g_cancellable_cancel(cancellable_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (name_owned_) {
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
    // The release above is only queued; flushing blocks until it is written out, even if the
    // process ends right after.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

// Asks the bus itself and blocks for the answer. A failed call counts as no watcher.
bool StatusNotifier::watcher_present() const {
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  // Must be a gboolean: "b" writes an int-sized value, which would overrun a C++ bool.
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  return present;
}

// Size and pixels are replaced before the signal goes out, because hosts answer NewIcon by reading
// IconPixmap again.
void StatusNotifier::set_image(const TrayImage& image) {
  width_ = static_cast<int>(image.width);
  height_ = static_cast<int>(image.height);
  argb_ = argb32_network_order(image);
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
}

// Builds a list with a single size. The bytes are copied into the variant, so a later set_image
// cannot change a reply already made. A 22 by 22 image at four bytes a pixel gives 1936 bytes.
GVariant* StatusNotifier::icon_pixmap() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(
      &builder, g_variant_new("(ii@ay)", width_, height_,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1)));
  return g_variant_builder_end(&builder);
}

GVariant* StatusNotifier::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                          const char* property, GError** error, gpointer self) {
  const auto* item = static_cast<const StatusNotifier*>(self);
  const std::string_view p(property);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("kivo-tray");
  if (p == "Title") return g_variant_new_string("kivo");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return item->icon_pixmap();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
    return g_variant_new_string("");
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "", "");
  // Tells hosts that the item has an action of its own, so a primary click should call Activate
  // instead of opening the menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // Each property in kIntrospection has a branch above, so this is reached only if the two lists
  // drift apart. Returning null requires the error to be set.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void StatusNotifier::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifier*>(self);
  const std::string_view m(method);
  gint32 x = 0, y = 0;
  // Unpacked only for these two, as Scroll carries an int and a string and would not match "(ii)".
  if (m == "Activate" || m == "ContextMenu") g_variant_get(parameters, "(ii)", &x, &y);
  // Answer first: the action may take a while, end the loop or restart the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // SecondaryActivate (a middle click) and Scroll do nothing.
  if (m == "Activate" && item->handlers_.activate) item->handlers_.activate(x, y);
  if (m == "ContextMenu" && item->handlers_.context_menu) item->handlers_.context_menu(x, y);
}

// Calls the owner's unique name, so the request reaches the very watcher that appeared and not a
// successor. A restarted watcher brings another call here, which registers the item anew.
void StatusNotifier::on_watcher_appeared(GDBusConnection* bus, const char*, const char* owner, gpointer self) {
  auto* item = static_cast<StatusNotifier*>(self);
  g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", item->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         item->cancellable_, on_registered, item);
}

void StatusNotifier::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Cancellation is the normal result of destroying the item during the call, so it is not
    // reported.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      std::fprintf(stderr, "kivo: 托盘没有接受 kivo 的图标：%s\n", error->message);
    g_error_free(error);
    return;
  }
  g_variant_unref(reply);
  // Used only after a successful reply: on the cancelled path the item may already be freed.
  auto* item = static_cast<StatusNotifier*>(self);
  if (item->handlers_.registered) item->handlers_.registered();
}

}  // namespace kivo::desktop::status_item_detail
