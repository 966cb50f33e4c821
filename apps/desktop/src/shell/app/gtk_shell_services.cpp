// The handle's shell services on GTK: windows by label, pointer and work areas in X11 pixels.

#include "kivo/desktop/shell/gtk_shell_services.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "kivo/desktop/shell/main_thread.hpp"
#include "kivo/desktop/shell/window_specs.hpp"

namespace kivo::desktop {
namespace {

// GDK's logical pixels to X11 pixels, and back.
int to_physical(int logical, int scale) { return logical * scale; }
int to_logical(int physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

int display_scale() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

// The X server's time, so the window manager takes the request as the user's own.
guint32 server_time(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

void show_and_raise(GtkWindow* w) {
  gtk_widget_show(GTK_WIDGET(w));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_raise(gdk);
}

}  // namespace

void GtkShellServices::post_to_main(std::function<void()> work) { run_on_main(std::move(work)); }

void GtkShellServices::follow_page_theme(std::string_view theme) {
  run_on_main([&shell = shell_, theme = std::string(theme)] { shell.follow_page_theme(theme); });
}

// The two questions the panel-owner watcher asks twice a second: answered from the shell's
// record, so a poll of a hidden panel does not wake the main thread.
bool GtkShellServices::has_window(std::string_view label) { return shell_.visibility(label).has_value(); }

std::optional<bool> GtkShellServices::is_window_visible(std::string_view label) {
  return shell_.visibility(label);
}

// Sizes and positions are the client window's, never the window manager's frame: a window
// shown a moment ago may not be framed yet, and its frame's extents then read as the client's,
// so a position worked out from them lands the client a border's width off.
std::optional<ScreenSize> GtkShellServices::window_size(std::string_view label) {
  return run_on_main_and_wait([&]() -> std::optional<ScreenSize> {
    GtkWindow* w = shell_.window(label);
    if (!w) return std::nullopt;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return ScreenSize{to_physical(width, scale), to_physical(height, scale)};
  });
}

bool GtkShellServices::move_window(std::string_view label, ScreenPoint top_left) {
  return run_on_main_and_wait([&] {
    GtkWindow* w = shell_.window(label);
    if (!w) return false;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    // Static gravity: the point is where the client's own top-left corner goes, framed or not.
    gtk_window_set_gravity(w, GDK_GRAVITY_STATIC);
    gtk_window_move(w, to_logical(top_left.x, scale), to_logical(top_left.y, scale));
    return true;
  });
}

bool GtkShellServices::show_window_without_focus(std::string_view label) {
  return run_on_main_and_wait([&] {
    GtkWindow* w = shell_.window(label);
    if (!w) return false;
    // The user's application keeps the keyboard focus.
    gtk_window_set_focus_on_map(w, FALSE);
    show_and_raise(w);
    return true;
  });
}

std::optional<ScreenPoint> GtkShellServices::pointer_position() {
  return run_on_main_and_wait([]() -> std::optional<ScreenPoint> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = display_scale();
    return ScreenPoint{to_physical(x, scale), to_physical(y, scale)};
  });
}

std::optional<ScreenRect> GtkShellServices::work_area_at(ScreenPoint point) {
  return run_on_main_and_wait([&]() -> std::optional<ScreenRect> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    const int scale = display_scale();
    // The monitor holding the point, or the nearest one.
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, to_logical(point.x, scale), to_logical(point.y, scale));
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int s = gdk_monitor_get_scale_factor(monitor);
    return ScreenRect{to_physical(area.x, s), to_physical(area.y, s), to_physical(area.width, s),
                      to_physical(area.height, s)};
  });
}

kivo::Result<void, std::string> GtkShellServices::build_window(std::string_view label) {
  return run_on_main_and_wait([&]() -> kivo::Result<void, std::string> {
    if (shell_.window(label)) return {};
    auto built = shell_.create_window(label);
    if (!built) return kivo::unexpected(built.error());
    GtkWindow* w = *built;
    const WindowSpec* spec = window_spec(label);
    if (spec && spec->skip_taskbar) {
      gtk_window_set_skip_taskbar_hint(w, TRUE);
      gtk_window_set_skip_pager_hint(w, TRUE);
    }
    if (spec && spec->shown_when_built) gtk_window_present_with_time(w, server_time(GTK_WIDGET(w)));
    return {};
  });
}

bool GtkShellServices::show_and_focus_window(std::string_view label) {
  return run_on_main_and_wait([&] {
    GtkWindow* w = shell_.window(label);
    if (!w) return false;
    gtk_window_set_focus_on_map(w, TRUE);
    show_and_raise(w);
    gtk_window_present_with_time(w, server_time(GTK_WIDGET(w)));
    return true;
  });
}

bool GtkShellServices::hide_window(std::string_view label) {
  return run_on_main_and_wait([&] {
    GtkWindow* w = shell_.window(label);
    if (!w) return false;
    gtk_widget_hide(GTK_WIDGET(w));
    return true;
  });
}

bool GtkShellServices::close_window(std::string_view label) {
  return run_on_main_and_wait([&] {
    GtkWindow* w = shell_.window(label);
    if (!w) return false;
    // The shell's delete handler decides: the kept windows hide, the others are destroyed.
    gtk_window_close(w);
    return true;
  });
}

bool GtkShellServices::centre_window(std::string_view label) {
  return run_on_main_and_wait([&] {
    GtkWindow* w = shell_.window(label);
    if (!w) return false;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return true;
  });
}

std::optional<double> GtkShellServices::window_scale_factor(std::string_view label) {
  return run_on_main_and_wait([&]() -> std::optional<double> {
    GtkWindow* w = shell_.window(label);
    if (!w) return std::nullopt;
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
}

}  // namespace kivo::desktop
