// The desktop's dark or light style, read from the settings portal (or GNOME's key where no
// portal runs) and followed while kivo runs, and the pages' theme setting, both set into GTK's
// dark-theme preference.

#include "desktop_style.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kivo::desktop {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";
constexpr char kGnomeInterface[] = "org.gnome.desktop.interface";
constexpr char kPreferDark[] = "gtk-application-prefer-dark-theme";

// Where the session bus is known. Asked for a bus without one, GIO would launch a bus of its own
// for the X display, which outlives kivo.
bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

// A call or bus request ended because the follower went: `self` is gone too.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

DesktopStyleFollower::DesktopStyleFollower() : cancellable_(g_cancellable_new()) {
  gtk_ = gtk_settings_get_default();
  if (!gtk_) return;
  g_object_ref(gtk_);
  gboolean own = FALSE;
  g_object_get(gtk_, kPreferDark, &own, nullptr);
  desktop_own_ = own != FALSE;
  if (session_bus_known()) g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &DesktopStyleFollower::on_bus, this);
}

DesktopStyleFollower::~DesktopStyleFollower() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
  if (gnome_) {
    g_signal_handlers_disconnect_by_data(gnome_, this);
    g_object_unref(gnome_);
  }
  if (gtk_) g_object_unref(gtk_);
}

void DesktopStyleFollower::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    if (!cancelled(error)) static_cast<DesktopStyleFollower*>(data)->follow_gnome_scheme();
    g_error_free(error);
    return;
  }
  auto* self = static_cast<DesktopStyleFollower*>(data);
  self->bus_ = bus;
  // Subscribed before the first read, so no change between the read and the subscription is lost.
  self->subscription_ = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
      &DesktopStyleFollower::on_setting_changed, self, nullptr);
  self->read_portal("ReadOne", &DesktopStyleFollower::on_read_one);
}

void DesktopStyleFollower::read_portal(const char* method, GAsyncReadyCallback done) {
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, done, this);
}

void DesktopStyleFollower::on_read_one(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    if (!cancelled(error)) {
      auto* self = static_cast<DesktopStyleFollower*>(data);
      // A portal older than ReadOne still has Read.
      if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
        self->read_portal("Read", &DesktopStyleFollower::on_read);
      else
        self->follow_gnome_scheme();
    }
    g_error_free(error);
    return;
  }
  static_cast<DesktopStyleFollower*>(data)->apply_reply(reply);
}

void DesktopStyleFollower::on_read(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    if (!cancelled(error)) static_cast<DesktopStyleFollower*>(data)->follow_gnome_scheme();
    g_error_free(error);
    return;
  }
  static_cast<DesktopStyleFollower*>(data)->apply_reply(reply);
}

void DesktopStyleFollower::apply_reply(GVariant* reply) {
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_appearance(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void DesktopStyleFollower::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::string(space) == kAppearance && std::string(key) == kColorScheme)
    static_cast<DesktopStyleFollower*>(data)->apply_appearance(value);
  g_variant_unref(value);
}

void DesktopStyleFollower::apply_appearance(GVariant* value) {
  // Read wraps the value in one more variant than ReadOne and the signal do.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) apply(style_from_appearance(g_variant_get_uint32(inner)));
  g_variant_unref(inner);
}

void DesktopStyleFollower::follow_gnome_scheme() {
  // GSettings ends the program when asked for a schema or key that is not installed: look first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeInterface, TRUE);
  if (!schema) return;
  if (g_settings_schema_has_key(schema, kColorScheme)) {
    gnome_ = g_settings_new_full(schema, nullptr, nullptr);
    g_signal_connect(gnome_, "changed::color-scheme", G_CALLBACK(&DesktopStyleFollower::on_gnome_scheme_changed),
                     this);
    on_gnome_scheme_changed(gnome_, kColorScheme, this);
  }
  g_settings_schema_unref(schema);
}

void DesktopStyleFollower::on_gnome_scheme_changed(GSettings* settings, const gchar*, gpointer data) {
  GVariant* value = g_settings_get_value(settings, kColorScheme);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    static_cast<DesktopStyleFollower*>(data)->apply(style_from_gnome_scheme(g_variant_get_string(value, nullptr)));
  g_variant_unref(value);
}

void DesktopStyleFollower::set_page_theme(std::string_view theme) {
  page_theme_ = theme;
  update();
}

void DesktopStyleFollower::apply(DesktopStyle style) {
  style_ = style;
  update();
}

void DesktopStyleFollower::update() {
  if (!gtk_) return;
  const bool dark = prefer_dark_theme(page_theme_, style_, desktop_own_);
  gboolean now = FALSE;
  g_object_get(gtk_, kPreferDark, &now, nullptr);
  // Set only on a change: a value set by the program stays over the desktop's own from then on.
  if ((now != FALSE) != dark) g_object_set(gtk_, kPreferDark, dark ? TRUE : FALSE, nullptr);
}

}  // namespace kivo::desktop
