// Transparent windows: an RGBA visual and a clear web view, so only the page's card shows. Without
// a compositing manager nothing shows through such a window and its clear pixels come out black,
// so while the screen is not composited the page is told to paint its whole area, square.

#include <string>

#include "kivo/desktop/shell/page_script.hpp"
#include "shell_impl.hpp"

namespace kivo::desktop {
namespace {

WebKitUserScript* opaque_user_script(bool opaque) {
  const std::string script = opaque_window_script(opaque);
  return webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

// The next document learns it at its start, the current one at once.
void tell_page(WebKitWebView* view, WebKitUserContentManager* content, WebKitUserScript*& script, bool opaque) {
  if (script) {
    webkit_user_content_manager_remove_script(content, script);
    webkit_user_script_unref(script);
  }
  script = opaque_user_script(opaque);
  webkit_user_content_manager_add_script(content, script);
  const std::string now = opaque_window_script(opaque);
  webkit_web_view_evaluate_javascript(view, now.c_str(), static_cast<gssize>(now.size()), nullptr,
                                      "kivo://localhost/__surface", nullptr, nullptr, nullptr);
}

// Nothing clears a transparent view before it paints: drawn without the GPU compositor, where
// its page turned transparent (the panel's card after a taller state) the view would keep what
// it showed before. Each paint first clears the part it redraws; the view draws its page over it.
gboolean clear_before_paint(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

void Shell::Impl::watch_compositor() {
  screen = gdk_screen_get_default();
  if (!screen) return;
  composited = gdk_screen_is_composited(screen) != FALSE;
  g_signal_connect(screen, "composited-changed", G_CALLBACK(&Impl::on_composited_changed), this);
}

void Shell::Impl::unwatch_compositor() {
  if (screen) g_signal_handlers_disconnect_by_data(screen, this);
  screen = nullptr;
}

void Shell::Impl::set_up_transparent(Entry& e) {
  GtkWidget* window = e.window;
  // The RGBA visual stays when the compositor goes: with an opaque page every pixel is opaque,
  // and a compositor that comes back finds the window ready.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(e.view, &clear);
  g_signal_connect(e.view, "draw", G_CALLBACK(clear_before_paint), nullptr);
  e.opaque_script = opaque_user_script(!composited);
  webkit_user_content_manager_add_script(e.content, e.opaque_script);
}

void Shell::Impl::drop_surface(Entry& e) {
  if (e.opaque_script) webkit_user_script_unref(e.opaque_script);
  e.opaque_script = nullptr;
}

void Shell::Impl::on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->composited = gdk_screen_is_composited(screen) != FALSE;
  for (auto& [label, entry] : impl->entries)
    if (entry->opaque_script) tell_page(entry->view, entry->content, entry->opaque_script, !impl->composited);
}

}  // namespace kivo::desktop
