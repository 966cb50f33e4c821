#pragma once
// A desktop panel's side of kivo's status item, for tests on a private session bus
// (dbus-run-session, e.g. libs/platform-x11/tests/with-atspi.sh):
//
//   StatusWatcher watcher;                       // owns org.kde.StatusNotifierWatcher
//   Kivo kivo(box, "tray");                      // kivo_process.hpp
//   auto service = watcher.wait_for_item(10s);   // the bus name kivo registered
//   StatusItemClient item(*service);
//   item.property("Id");                         // "kivo-tray"
//   auto entries = item.menu();                  // {id, label, type, enabled} top to bottom
//   item.click("退出 kivo");                      // the "clicked" event of that entry
//   item.activate(960, 540);                     // a left click at that point
//
// The watcher answers on a thread of its own; the client's calls are synchronous. Link
// gio-2.0 (pkg-config).

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test_support {

// A StatusNotifierWatcher as a panel runs it: RegisterStatusNotifierItem,
// RegisteredStatusNotifierItems, IsStatusNotifierHostRegistered (true), the
// StatusNotifierItemRegistered signal. stop() and start() again make a new owner of the name.
class StatusWatcher {
 public:
  explicit StatusWatcher(bool start_now = true) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return loop_ != nullptr; });
    lock.unlock();
    if (start_now) start();
  }
  ~StatusWatcher() {
    stop();
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  // Connects anew and takes the name; returns once the name is owned.
  void start() {
    on_thread([this] {
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!address) throw std::runtime_error(error->message);
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
      if (!bus_) throw std::runtime_error(error->message);
      static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
      object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", interface_info(), &vtable, this,
                                                  nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (!reply) throw std::runtime_error(error->message);
      g_variant_unref(reply);
    });
  }
  // Closes the connection: the name loses its owner and the items are forgotten.
  void stop() {
    on_thread([this] {
      if (!bus_) return;
      g_dbus_connection_unregister_object(bus_, object_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
      std::lock_guard lock(mutex_);
      items_.clear();
    });
  }

  // The services registered since the last start (a bus name, or a sender and object path).
  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::optional<std::string> wait_for_item(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return !items_.empty(); })) return std::nullopt;
    return items_.back();
  }
  // The number of registrations since the watcher was made, restarts included.
  int registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

 private:
  static GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
          <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
          <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
          <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
          <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
          <property name="ProtocolVersion" type="i" access="read"/>
          <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
          <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
          <signal name="StatusNotifierHostRegistered"/>
        </interface></node>)xml",
        nullptr);
    return node->interfaces[0];
  }

  static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<StatusWatcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // A path names an object of the sender; anything else is the item's bus name.
      std::string item = service[0] == '/' ? std::string(sender) + service : service;
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
      {
        std::lock_guard lock(watcher->mutex_);
        watcher->items_.push_back(item);
        ++watcher->registrations_;
      }
      watcher->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                               gpointer self) {
    auto* watcher = static_cast<StatusWatcher*>(self);
    const std::string p(name);
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& item : watcher->items()) g_variant_builder_add(&list, "s", item.c_str());
    return g_variant_builder_end(&list);
  }

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      context_ = context;
      loop_ = loop;
    }
    changed_.notify_all();
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  }

  // Runs fn on the watcher's thread (so its objects dispatch there) and waits for it.
  template <typename F>
  void on_thread(F fn) {
    struct Job {
      F* fn;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      std::string error;
    } job{&fn, {}, {}, false, {}};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          try {
            (*j->fn)();
          } catch (const std::exception& e) {
            j->error = e.what();
          }
          std::lock_guard lock(j->m);
          j->done = true;
          j->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.m);
    job.cv.wait(lock, [&] { return job.done; });
    if (!job.error.empty()) throw std::runtime_error(job.error);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;  // the watcher's thread only
  guint object_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
  int registrations_ = 0;
};

// One entry of the item's menu as GetLayout gives it.
struct TrayMenuRow {
  int id = 0;
  std::string label;
  std::string type;  // "separator" or empty
  bool enabled = true;
};

// Reads and drives a registered status item the way a panel does.
class StatusItemClient {
 public:
  explicit StatusItemClient(const std::string& service) {
    const auto slash = service.find('/');
    name_ = service.substr(0, slash);
    path_ = slash == std::string::npos ? "/StatusNotifierItem" : service.substr(slash);
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) throw std::runtime_error(error->message);
  }
  ~StatusItemClient() { g_object_unref(bus_); }
  StatusItemClient(const StatusItemClient&) = delete;
  StatusItemClient& operator=(const StatusItemClient&) = delete;

  // One property of org.kde.StatusNotifierItem (caller unrefs), or null.
  GVariant* property(const char* name) const {
    GVariant* reply = call(name_, path_, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string string_property(const char* name) const {
    GVariant* value = property(name);
    if (!value) return "<none>";
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    } else {
      gchar* printed = g_variant_print(value, FALSE);
      text = printed;
      g_free(printed);
    }
    g_variant_unref(value);
    return text;
  }

  // The menu's top-level entries through com.canonical.dbusmenu GetLayout.
  std::vector<TrayMenuRow> menu() const {
    std::vector<TrayMenuRow> rows;
    GVariant* reply = call(name_, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return rows;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      TrayMenuRow row;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
      const char* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) row.type = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled;
      rows.push_back(row);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return rows;
  }

  // Sends "clicked" to the entry with this label; false when there is none.
  bool click(const std::string& label) const {
    for (const TrayMenuRow& row : menu())
      if (row.label == label) return clicked(row.id);
    return false;
  }
  // Sends "clicked" to the entry at this place, top to bottom (the separator counts).
  bool click(std::size_t row) const {
    const auto rows = menu();
    return row < rows.size() && clicked(rows[row].id);
  }

  // A left click on the icon at the point (physical pixels).
  bool activate(int x, int y) const {
    GVariant* reply =
        call(name_, path_, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y), nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  std::string menu_path() const { return string_property("Menu"); }

  bool clicked(int id) const {
    GVariant* reply = call(name_, menu_path(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
                 GVariant* args, const char* reply_type) const {
    // kivo answers on its main thread, which a loaded machine can keep busy for seconds.
    return g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), interface, method, args,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       60000, nullptr, nullptr);
  }

  GDBusConnection* bus_;
  std::string name_, path_;
};

}  // namespace kivo::test_support
