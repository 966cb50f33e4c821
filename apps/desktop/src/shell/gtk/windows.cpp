// The windows: each with its web view on its page, all views in one web process;
// the kept windows hide instead of closing.

#include <string>

#include "kivo/desktop/shell/page_script.hpp"
#include "shell_impl.hpp"

namespace kivo::desktop {
namespace {

std::string page_url(std::string_view path) { return std::string(kPageOrigin) + std::string(path); }

// A new web view: related to `first`, whose web process it shares and whose automation flag it
// takes, or the first one, on `context`. It builds the view and does nothing else: WebKit leaves
// a few objects of its own behind, linked only to one another, for every view it builds and
// later destroys, and the sanitized run's leak suppressions name this function for them
// (cmake/lsan-suppressions.txt). That the view itself goes with its window, windows_x11 checks.
GObject* build_web_view(WebKitWebView* first, WebKitWebContext* context, WebKitUserContentManager* content,
                        WebKitSettings* settings, bool automation) {
  if (first)
    return static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager",
                                              content, "settings", settings, nullptr));
  return static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation, nullptr));
}

}  // namespace

gboolean Shell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  if (!e->spec->hide_on_close) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

// Whoever shows or hides the window (our code, GTK, a WebDriver session), the recorded
// visibility follows.
void Shell::Impl::on_visible_changed(GtkWidget* widget, GParamSpec*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  const bool visible = gtk_widget_get_visible(widget) != FALSE;
  std::lock_guard lock(e->impl->shown_mutex);
  if (auto it = e->impl->shown.find(e->label); it != e->impl->shown.end()) it->second = visible;
}

void Shell::Impl::on_destroy(GtkWidget* widget, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  Impl* impl = e->impl;
  std::string label = e->label;
  // The window hides while it is torn down, after this handler: the entry is gone by then.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_visible_changed), e);
  {
    std::lock_guard lock(impl->shown_mutex);
    impl->shown.erase(label);
  }
  if (impl->first_view == e->view) impl->first_view = nullptr;
  impl->events.remove_window(label);
  g_signal_handlers_disconnect_by_data(e->content, e);
  g_signal_handlers_disconnect_by_data(e->view, e);
  impl->drop_surface(*e);
  g_object_unref(e->view);
  g_object_unref(e->content);
  impl->entries.erase(label);  // e is gone from here on
}

kivo::Result<GtkWindow*, std::string> Shell::Impl::create(std::string_view label) {
  if (Entry* existing = find(label)) return GTK_WINDOW(existing->window);
  const WindowSpec* spec = window_spec(label);
  if (!spec) return kivo::unexpected("unknown window label: " + std::string(label));

  auto entry = std::make_unique<Entry>();
  Entry* e = entry.get();
  e->impl = this;
  e->label = std::string(label);
  e->spec = spec;

  e->content = webkit_user_content_manager_new();
  std::string script = page_script(e->label, e->label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(e->content, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = "script-message-with-reply-received::" + std::string(kScriptHandlerName);
  g_signal_connect(e->content, signal.c_str(), G_CALLBACK(on_message), e);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      e->content, std::string(kScriptHandlerName).c_str(), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stdout);
  // These small pages need no GPU compositor: without it no GL context (and no software GL
  // library) is loaded in either process, and a changed page reaches the screen in the next
  // paint of its window instead of waiting for a composited frame.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GObject* object = build_web_view(first_view, context, e->content, settings, options.allow_automation);
  g_object_unref(settings);
  e->view = WEBKIT_WEB_VIEW(g_object_ref_sink(object));
  if (!first_view) first_view = e->view;

  g_signal_connect(e->view, "decide-policy", G_CALLBACK(on_decide_policy), e);
  g_signal_connect(e->view, "load-changed", G_CALLBACK(on_load_changed), e);
  g_signal_connect(e->view, "web-process-terminated", G_CALLBACK(on_process_terminated), e);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  e->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, std::string(spec->title).c_str());
  // Two windows share a title; the role (WM_WINDOW_ROLE) tells every window apart on the display.
  gtk_window_set_role(w, e->label.c_str());
  gtk_window_set_default_size(w, spec->width, spec->height);
  if (spec->min_width > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec->min_width;
    geometry.min_height = spec->min_height;
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w, spec->decorated);
  gtk_window_set_resizable(w, spec->resizable);
  gtk_window_set_keep_above(w, spec->always_on_top);
  gtk_window_set_focus_on_map(w, spec->focus_on_show);
  if (spec->centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (spec->transparent) set_up_transparent(*e);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(e->view));
  gtk_widget_show(GTK_WIDGET(e->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), e);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), e);
  g_signal_connect(window, "notify::visible", G_CALLBACK(on_visible_changed), e);
  gtk_widget_realize(window);

  {
    std::lock_guard lock(shown_mutex);
    shown.insert_or_assign(e->label, gtk_widget_get_visible(window) != FALSE);
  }
  events.add_window(e->label);
  entries.emplace(e->label, std::move(entry));
  webkit_web_view_load_uri(e->view, page_url(spec->page).c_str());
  return w;
}

}  // namespace kivo::desktop
