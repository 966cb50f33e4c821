// The status item: a StatusNotifierItem when the desktop runs a watcher, else an XEmbed tray
// icon; its image for the trayIconStyle setting, and the line that says when neither exists.

#include "kivo/desktop/shell/status_item.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kivo/desktop/shell/main_thread.hpp"
#include "status_item_parts.hpp"

namespace kivo::desktop {

using status_item_detail::StatusMenu;
using status_item_detail::StatusNotifier;

namespace {

// The theme's text colour as 0xRRGGBB: a template image is drawn in it.
std::uint32_t theme_text_colour() {
  // The label is never shown and serves only to look up the style. A new widget's reference is
  // floating, so it is sunk first to make the unref below release an owned one.
  GtkWidget* label = gtk_label_new(nullptr);
  g_object_ref_sink(label);
  GdkRGBA colour{};
  gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &colour);
  g_object_unref(label);
  // Clamping keeps a channel within eight bits, so it cannot spill into its neighbour when
  // shifted: 0.5 becomes 127.5, rounds to 128, and grey 0.5 gives 0x808080.
  auto channel = [](double c) { return static_cast<std::uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  return channel(colour.red) << 16 | channel(colour.green) << 8 | channel(colour.blue);
}

// g_bytes_new copies the pixels, so the pixbuf may outlive the image. Rows are packed at four
// bytes a pixel with no padding, and the caller owns the returned reference.
GdkPixbuf* pixbuf_of(const TrayImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// An XEmbed tray runs on this screen: the manager selection has an owner.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace

// Signal handlers and notifier callbacks hold a raw pointer to this object, so it must keep one
// address for as long as they are connected.
struct StatusItem::Parts {
  explicit Parts(AppHandle handle) : app(std::move(handle)) {}
  AppHandle app;
  std::unique_ptr<StatusMenu> menu;
  std::unique_ptr<StatusNotifier> notifier;
  GtkStatusIcon* fallback = nullptr;

  // After an explicit remove this runs a second time: the notifier and fallback are null by then,
  // but the menu is unpublished again.
  ~Parts() { remove(); }

  void left_click(int x, int y) const {
    on_tray_icon_event(app, TrayIconEvent{TrayIconEvent::Kind::Click, TrayButton::Left, true, ScreenPoint{x, y}});
  }

  void show_menu() const { gtk_menu_popup_at_pointer(menu->gtk_menu(), nullptr); }

  // The XEmbed icon: the menu on a right click, the quick panel on the left button's release.
  void start_fallback(const TrayImage& image) {
    GdkPixbuf* pixbuf = pixbuf_of(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    fallback = gtk_status_icon_new_from_pixbuf(pixbuf);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
    // The plus turns the captureless lambda into the plain function pointer GLib needs. The object
    // travels as user data, which remove later matches on.
    g_signal_connect(fallback, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                       static_cast<Parts*>(self)->show_menu();
                     }),
                     this);
    g_signal_connect(fallback, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
                       if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
                       // GDK gives logical pixels; the quick panel is placed in physical ones.
                       const int scale = event->window ? gdk_window_get_scale_factor(event->window) : 1;
                       // Scaling comes before rounding: 100.5 at scale 2 gives 201, while rounding
                       // first would give 202.
                       static_cast<Parts*>(self)->left_click(static_cast<int>(std::lround(event->x_root * scale)),
                                                             static_cast<int>(std::lround(event->y_root * scale)));
                       return FALSE;
                     }),
                     this);
  }

  // The icon is hidden but kept, so set_icon goes on updating it. It is null when a watcher was
  // there from the start.
  void hide_fallback() {
    if (!fallback) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(fallback, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // The notifier goes first because its callbacks reach the menu and the fallback. The menu object
  // itself stays, so update_item still works afterwards.
  void remove() {
    notifier.reset();
    if (menu) menu->unpublish();
    hide_fallback();
    if (fallback) {
      // Disconnects both handlers by their user data before the reference is dropped, so an icon
      // still held elsewhere cannot call into a destroyed object.
      g_signal_handlers_disconnect_matched(fallback, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      g_object_unref(fallback);
      fallback = nullptr;
    }
  }
};

StatusItem::StatusItem(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
StatusItem::~StatusItem() = default;

Result<std::unique_ptr<StatusItem>, std::string> StatusItem::build(const AppHandle& app, std::string_view style) {
  // The image comes first, so a failure here returns before anything is put on the bus or in the
  // tray. It is the only error build returns; later problems are printed or passed over.
  auto image = tray_icon_pixels(style, theme_text_colour());
  if (!image) return unexpected(image.error());
  auto parts = std::make_unique<Parts>(app);
  parts->menu = std::make_unique<StatusMenu>(app);
  // The callbacks capture this pointer because parts is moved at the end. Moving the unique_ptr
  // leaves the object where it is.
  Parts* p = parts.get();

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool watcher = false;
  if (bus) {
    StatusNotifier::Handlers handlers{
        .activate = [p](int x, int y) { p->left_click(x, y); },
        .context_menu = [p](int, int) { p->show_menu(); },
        // A watcher that comes later takes over from the XEmbed icon.
        .registered = [p] { p->hide_fallback(); },
    };
    auto notifier = StatusNotifier::start(bus, std::move(handlers), *image);
    g_object_unref(bus);
    if (notifier) {
      // The notifier is kept even without a watcher, so its registered callback can hide the
      // XEmbed icon later.
      watcher = (*notifier)->watcher_present();
      parts->notifier = std::move(*notifier);
    } else {
      std::fprintf(stderr, "kivo: 无法在会话总线上提供托盘图标：%s\n", notifier.error().c_str());
    }
  } else {
    g_clear_error(&error);
  }
  // Reached without a session bus, after a failed start, or when no watcher is present. The icon
  // is created even if no tray is found; the check decides only whether to print the message.
  if (!watcher) {
    parts->start_fallback(*image);
    if (!xembed_tray_present()) {
      std::fprintf(stderr, "kivo: 没有找到托盘，kivo 的图标和菜单不会出现；快捷键照常可用，再次启动 kivo 可打开设置\n");
    }
  }
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(parts)));
}

// The theme colour is read again on each call. If the image cannot be made, the present icon
// stays. Notifier and fallback can exist together, so both get the new image.
void StatusItem::set_icon(std::string_view style) {
  auto image = tray_icon_pixels(style, theme_text_colour());
  if (!image) return;
  if (parts_->notifier) parts_->notifier->set_image(*image);
  if (parts_->fallback) {
    GdkPixbuf* pixbuf = pixbuf_of(*image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(parts_->fallback, pixbuf);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
  }
}

std::shared_ptr<UpdateMenuItem> StatusItem::update_item() const { return parts_->menu->update_item(); }

void StatusItem::remove() { parts_->remove(); }

}  // namespace kivo::desktop
