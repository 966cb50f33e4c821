#pragma once
// An application on the accessibility bus played by the test process itself: a connection of its
// own to the bus, the objects under /org/a11y/atspi/accessible answered on a thread of its own
// one call at a time (as an application's main loop answers them), and its root registered with
// the desktop's registry the way every application registers its root. It lives in the test
// process, so it belongs to that process's window.

#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::platform::testing {

inline constexpr const char* kPeerTreeRoot = "/org/a11y/atspi/accessible";

class BusPeer {
 public:
  // One method call to answer (with g_dbus_method_invocation_return_*).
  struct Call {
    std::string path;
    std::string interface;
    std::string method;
    GVariant* parameters;
    GDBusMethodInvocation* invocation;
  };
  struct Behaviour {
    // The introspection XML of every interface any object implements.
    std::string xml;
    // The interfaces the object at `path` implements.
    std::function<std::vector<std::string>(const std::string& path)> interfaces;
    std::function<void(const Call&)> answer;
    // A property's value, for org.freedesktop.DBus.Properties.Get: a new value, or null.
    std::function<GVariant*(const std::string& path, const std::string& interface, const std::string& name)>
        property = [](const std::string&, const std::string&, const std::string&) -> GVariant* { return nullptr; };
  };
  struct Options {
    std::string address{};  // empty: AT_SPI_BUS_ADDRESS
    // Set: the peer connects again and again until the bus gives its connection this unique name
    // (a fresh bus numbers its clients in order), and is not ready when the bus is past it.
    std::string unique_name{};
    bool registered = true;  // registered with the registry, as applications are
  };

  BusPeer(Behaviour behaviour, Options options) : behaviour_(std::move(behaviour)) {
    const char* env = std::getenv("AT_SPI_BUS_ADDRESS");
    const std::string address = !options.address.empty() ? options.address : env ? env : "";
    if (address.empty() || !connect(address, options.unique_name)) return;
    info_ = g_dbus_node_info_new_for_xml(behaviour_.xml.c_str(), nullptr);
    if (!info_) return;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Calls are dispatched to the context that is the thread's default at registration.
    g_main_context_push_thread_default(context_);
    static const GDBusSubtreeVTable subtree = {nullptr, &BusPeer::introspect, &BusPeer::dispatch, {}};
    registration_ = g_dbus_connection_register_subtree(connection_, kPeerTreeRoot, &subtree,
                                                       G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                                       this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
    if (registration_ == 0) return;
    if (!options.registered) {
      ready_ = true;
      return;
    }
    const std::string root = std::string(kPeerTreeRoot) + "/root";
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Socket",
        "Embed", g_variant_new("((so))", g_dbus_connection_get_unique_name(connection_), root.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    ready_ = reply != nullptr;
  }
  ~BusPeer() {
    if (!connection_) return;
    if (registration_ != 0) g_dbus_connection_unregister_subtree(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    if (thread_.joinable()) {
      // Quit from inside the loop: a quit asked before the loop runs would be lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
          loop_, nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
      thread_.join();
    }
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
    if (info_) g_dbus_node_info_unref(info_);
    g_object_unref(connection_);
  }
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  bool ready() const { return ready_; }
  std::string unique_name() const { return connection_ ? g_dbus_connection_get_unique_name(connection_) : ""; }

 private:
  static GDBusConnection* open(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // The number of a unique name ":1.N".
  static long number_of(const std::string& unique_name) {
    const auto dot = unique_name.rfind('.');
    return dot == std::string::npos ? -1 : std::strtol(unique_name.c_str() + dot + 1, nullptr, 10);
  }
  bool connect(const std::string& address, const std::string& wanted) {
    for (;;) {
      connection_ = open(address);
      if (!connection_) return false;
      const std::string name = g_dbus_connection_get_unique_name(connection_);
      if (wanted.empty() || name == wanted) return true;
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
      if (number_of(name) >= number_of(wanted)) return false;
    }
  }

  static GDBusInterfaceInfo** introspect(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                         gpointer self) {
    auto* peer = static_cast<BusPeer*>(self);
    const std::vector<std::string> names = peer->behaviour_.interfaces(path);
    auto** interfaces = g_new0(GDBusInterfaceInfo*, names.size() + 1);
    std::size_t count = 0;
    for (const std::string& name : names) {
      if (GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(peer->info_, name.c_str())) {
        interfaces[count++] = g_dbus_interface_info_ref(info);
      }
    }
    return interfaces;
  }
  static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, gpointer* out_self, gpointer self) {
    static const GDBusInterfaceVTable vtable = {&BusPeer::method, &BusPeer::get_property, nullptr, {}};
    *out_self = self;
    return &vtable;
  }
  static void method(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusPeer*>(self)->behaviour_.answer(Call{path, interface, name, parameters, invocation});
  }
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                const gchar* name, GError** error, gpointer self) {
    GVariant* value = static_cast<BusPeer*>(self)->behaviour_.property(path, interface, name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  Behaviour behaviour_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  bool ready_ = false;
};

}  // namespace kivo::platform::testing
