// A stand-in for the desktop's settings portal on the test's session bus: it publishes one
// appearance "color-scheme" the way the portal does (ReadAll, Read, ReadOne, SettingChanged)
// and lets the test change it.
//
// Usage: kivo_settings_portal VALUE [--without-read-one]
//   VALUE: the color-scheme to publish (0 no preference, 1 dark, 2 light).
//   --without-read-one: an older portal (version 1), which has only Read; Read wraps the value
//   in one more variant, as every portal does.
// Prints "ready" once it owns the portal's name. Each line read from standard input is a new
// value: published, and announced with SettingChanged. Ends at the end of its input, or with
// status 1 when the name is taken.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr char kName[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";

// GDBus checks incoming calls against this description, so a method or argument type not listed
// here is refused before on_call runs. ReadOne is listed in both modes; the older portal's refusal
// of it is made in on_call.
constexpr char kIntrospection[] = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The state shared by main and the D-Bus and input callbacks, which get it as their user data. It
// lives on main's stack and is touched without a lock, because the callbacks are dispatched by the
// loop that main runs.
struct Portal {
  guint32 value = 0;
  // Decides both whether ReadOne is answered and which version the property reports: 2 when true,
  // 1 when false.
  bool read_one = true;
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  int status = 0;
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* portal = static_cast<Portal*>(data);
  const std::string_view name(method);
  if (name == "ReadAll") {
    // Every namespace the test publishes: the appearance one.
    GVariantBuilder keys;
    // The inner dictionary is filled first and then passed by pointer into the outer one. Adding a
    // builder that way ends it and takes its contents, so neither builder is ended or cleared by
    // hand.
    g_variant_builder_init(&keys, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&keys, "{sv}", kColorScheme, g_variant_new_uint32(portal->value));
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&all, "{sa{sv}}", kAppearance, &keys);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
    return;
  }
  // Comes before the key lookup, since the code below would otherwise answer ReadOne like any
  // other read.
  if (name == "ReadOne" && !portal->read_one) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "No such method \"ReadOne\"");
    return;
  }
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  // GDBus has already matched the arguments to two strings. The "&s" format borrows them from the
  // parameters, so they are not freed here.
  g_variant_get(parameters, "(&s&s)", &space, &key);
  if (std::string_view(space) != kAppearance || std::string_view(key) != kColorScheme) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(portal->value);
  // The "(v)" reply below adds one variant by itself. With value 1, ReadOne therefore returns a
  // variant holding 1, and Read a variant holding a variant holding 1.
  if (name == "Read") value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
  if (std::string_view(property) == "version") return g_variant_new_uint32(static_cast<Portal*>(data)->read_one ? 2 : 1);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
  return nullptr;
}

// Handles one line per call. End of input or a read error stops the loop and leaves status as it
// was, so a normal end exits with 0.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* portal = static_cast<Portal*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(portal->loop);
    return G_SOURCE_REMOVE;
  }
  // Parsing stops at the line's newline, so "2\n" gives 2; a line that does not start with a
  // number gives 0.
  portal->value = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  g_free(line);
  g_dbus_connection_emit_signal(portal->bus, nullptr, kPath, kInterface, "SettingChanged",
                                g_variant_new("(ssv)", kAppearance, kColorScheme, g_variant_new_uint32(portal->value)),
                                nullptr);
  // The signal is written out before the "published" line, so whoever reads that line knows the
  // signal has already left this process.
  g_dbus_connection_flush_sync(portal->bus, nullptr, nullptr);
  std::printf("published %u\n", portal->value);
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Standard output is buffered when it is a pipe; without the flush a waiting parent would not
  // see the line.
  std::fflush(stdout);
}

// Runs when the name cannot be had at the start and also when it is lost later; either way the
// loop ends with status 1.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto* portal = static_cast<Portal*>(data);
  std::fprintf(stderr, "kivo_settings_portal: the name %s is not ours\n", kName);
  portal->status = 1;
  g_main_loop_quit(portal->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kivo_settings_portal VALUE [--without-read-one]\n");
    return 2;
  }
  Portal portal;
  portal.value = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  portal.read_one = !(argc > 2 && std::string_view(argv[2]) == "--without-read-one");
  GError* error = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!portal.bus) {
    std::fprintf(stderr, "kivo_settings_portal: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
  // Registered before the name is requested, so the object can already answer when "ready" is
  // printed.
  g_dbus_connection_register_object(portal.bus, kPath, node->interfaces[0], &vtable, &portal, nullptr, nullptr);
  portal.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  // Hang-up is watched as well as data, so closing the pipe without sending a line still wakes
  // on_input, which then ends the loop.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &portal);
  // Without queueing, a name held by another process leads to on_name_lost instead of a silent
  // wait. That callback quits the loop, so the loop has to exist by now.
  const guint owner = g_bus_own_name_on_connection(portal.bus, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                   on_name_acquired, on_name_lost, &portal, nullptr);
  g_main_loop_run(portal.loop);
  g_bus_unown_name(owner);
  g_io_channel_unref(input);
  g_main_loop_unref(portal.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(portal.bus);
  return portal.status;
}
