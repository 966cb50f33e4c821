// A StatusNotifierWatcher for the test desktop (Debian ships none outside a full desktop): it
// owns org.kde.StatusNotifierWatcher on the session bus, takes the items' registrations, says a
// host is present, and prints each registered item as "bus-name/object-path" on its own line,
// so a test can find the status item and click it over D-Bus as a panel would.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Item {
  std::string name;  // "bus-name/object-path"
  std::string owner;
  guint watch = 0;
};

std::vector<Item> items;
GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;

void emit(const char* signal, const std::string& item) {
  g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal,
                                g_variant_new("(s)", item.c_str()), nullptr);
}

void on_owner_vanished(GDBusConnection*, const gchar* name, gpointer) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->owner != name) continue;
    std::printf("gone %s\n", it->name.c_str());
    std::fflush(stdout);
    emit("StatusNotifierItemUnregistered", it->name);
    g_bus_unwatch_name(it->watch);
    items.erase(it);
    return;
  }
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // An item names either its object path (on the caller's connection) or a bus name.
    const std::string s = service;
    Item item;
    item.owner = s.starts_with('/') ? sender : s;
    item.name = s.starts_with('/') ? std::string(sender) + s : s + "/StatusNotifierItem";
    item.watch = g_bus_watch_name_on_connection(bus, item.owner.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                on_owner_vanished, nullptr, nullptr);
    items.push_back(item);
    std::printf("item %s\n", item.name.c_str());
    std::fflush(stdout);
    emit("StatusNotifierItemRegistered", item.name);
  } else {
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&list, "s", item.name.c_str());
  return g_variant_builder_end(&list);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  bus = connection;
  auto* node = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, nullptr,
                                    nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "sni-watcher: could not own %s\n", name);
  g_main_loop_quit(loop);
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_name_lost, node, nullptr);
  g_main_loop_run(loop);
  return 1;
}
