#include "kivo/desktop/shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "kivo/desktop/shell/main_thread.hpp"
#include "kivo/desktop/shell/page_script.hpp"
#include "kivo/desktop/shell/window_specs.hpp"

namespace kivo::desktop {
namespace {

std::string page_url(std::string_view path) { return std::string(kPageOrigin) + std::string(path); }

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kPageOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

// Built-in commands the shell serves, by group.
bool builtin_has_group(std::string_view group) {
  return group == "event" || group == "webview" || group == "window";
}

bool builtin_has_command(std::string_view group, std::string_view command) {
  if (group == "event") return command == "listen" || command == "unlisten";
  if (group == "webview") return command == "set_webview_zoom";
  if (group == "window") return command == "start_dragging" || command == "internal_toggle_maximize";
  return false;
}

std::string invalid_args(std::string_view full_command, std::string_view detail) {
  return "Command " + std::string(full_command) + " has invalid arguments: " + std::string(detail);
}

}  // namespace

struct Shell::Impl {
  struct Entry {
    Impl* impl = nullptr;
    std::string label;
    const WindowSpec* spec = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
  };

  const PageSource& pages;
  const CommandGate& gate;
  CommandDispatcher& dispatcher;
  ShellOptions options;
  WebKitWebContext* context = nullptr;
  EventHub events;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries;
  // Every view after the first is related to it, so all share one web process.
  WebKitWebView* first_view = nullptr;

  Impl(const PageSource& p, const CommandGate& g, CommandDispatcher& d, ShellOptions o)
      : pages(p),
        gate(g),
        dispatcher(d),
        options(o),
        events([](std::function<void()> fn) { run_on_main(std::move(fn)); },
               [this](const std::string& window, std::string batch) { deliver(window, std::move(batch)); }) {}

  Entry* find(std::string_view label) const {
    auto it = entries.find(label);
    return it == entries.end() ? nullptr : it->second.get();
  }

  Entry* find_view(WebKitWebView* view) const {
    for (const auto& [label, e] : entries)
      if (e->view == view) return e.get();
    return nullptr;
  }

  // Page protocol -------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!is_own_page(uri) || !path || path[0] != '/') {
      std::string text = "Not found: " + std::string(path ? path : "");
      respond(request, 404, "text/plain; charset=utf-8",
              std::vector<std::uint8_t>(text.begin(), text.end()), std::nullopt);
      return;
    }
    PageResponse response = pages.get(path);
    respond(request, static_cast<guint>(response.status), response.media_type,
            std::move(response.body), response.content_security_policy);
  }

  static void respond(WebKitURISchemeRequest* request, guint status, const std::string& media_type,
                      std::vector<std::uint8_t> body, const std::optional<std::string>& csp) {
    gsize size = body.size();
    auto* owned = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // Navigation: only our own pages ----------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    // A new document: the old page's listeners are gone with it.
    if (event == WEBKIT_LOAD_COMMITTED) e->impl->events.page_reset(e->label);
  }

  static gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* e = static_cast<Entry*>(data);
    std::fprintf(stderr, "kivo: the page of window %s ended (%s); reloading it\n", e->label.c_str(),
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    e->impl->events.page_reset(e->label);
    webkit_web_view_reload(view);
    return FALSE;
  }

  // Command bridge -----------------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* e = static_cast<Entry*>(data);
    e->impl->handle_message(*e, value, reply);
    return TRUE;
  }

  // A reply that can be answered later and from any thread; the web calls
  // themselves run on the main thread.
  static Responder make_responder(std::string command, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    auto answer = [js, reply](bool ok, std::string json) {
      std::string envelope;
      if (!nlohmann::json::accept(json)) {
        ok = false;
        json = nlohmann::json("Command reply is not JSON").dump();
      }
      envelope.reserve(json.size() + 8);
      envelope += ok ? "{\"ok\":" : "{\"err\":";
      envelope += json;
      envelope += '}';
      JSCValue* v = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    return Responder(std::move(command), [answer](bool ok, std::string json) mutable {
      if (is_main_thread()) {
        answer(ok, std::move(json));
      } else {
        run_on_main([answer, ok, json = std::move(json)]() mutable { answer(ok, std::move(json)); });
      }
    });
  }

  void handle_message(Entry& e, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    bool well_formed = false;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      nlohmann::json msg = nlohmann::json::parse(text ? text : "", nullptr, false);
      g_free(text);
      if (msg.is_object() && msg.contains("cmd") && msg["cmd"].is_string()) {
        command = msg["cmd"].get<std::string>();
        if (msg.contains("args")) args = msg["args"];
        well_formed = args.is_object();
      }
    }
    Responder responder = make_responder(command, value, reply);
    if (!well_formed) {
      responder.reject_text("Invalid command message: expected {cmd, args} with an argument object");
      return;
    }

    // The caller is the web view that sent the message; nothing the page
    // says about itself is trusted.
    const char* uri = webkit_web_view_get_uri(e.view);
    GateCall call{command, e.label, e.label, is_own_page(uri), uri ? uri : ""};
    GateCatalogue catalogue{builtin_has_group, builtin_has_command,
                            [this](std::string_view name) { return dispatcher.has_command(name); }};
    auto decision = gate.judge(call, catalogue);
    if (!decision) {
      responder.reject_text(decision.error());
      return;
    }
    if (decision->kind == GateDecision::Kind::App) {
      try {
        dispatcher.dispatch(CommandRequest{command, std::move(args), e.label, e.label}, std::move(responder));
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "kivo: command %s failed: %s\n", command.c_str(), ex.what());
      }
      return;
    }
    run_builtin(e, command, decision->group, decision->command, args, responder);
  }

  void run_builtin(Entry& e, const std::string& full, const std::string& group, const std::string& cmd,
                   const nlohmann::json& args, Responder& responder) {
    if (group == "event" && cmd == "listen") {
      auto event = args.find("event");
      auto handler = args.find("handler");
      auto target = args.find("target");
      if (event == args.end() || !event->is_string() || !EventHub::valid_event_name(event->get<std::string>()))
        return responder.reject_text(invalid_args(full, "event must be a name of letters, digits, -, /, : and _"));
      if (handler == args.end() || !handler->is_number_unsigned())
        return responder.reject_text(invalid_args(full, "handler must be a callback id"));
      EventTarget t;
      if (target == args.end() || !target->is_object() || !target->contains("kind") || !(*target)["kind"].is_string())
        return responder.reject_text(invalid_args(full, "target must be {kind: \"Any\"} or {kind: \"WebviewWindow\", label}"));
      std::string kind = (*target)["kind"].get<std::string>();
      if (kind == "Any") {
        t.kind = EventTarget::Kind::Any;
      } else if (kind == "WebviewWindow" && target->contains("label") && (*target)["label"].is_string()) {
        t.kind = EventTarget::Kind::WebviewWindow;
        t.label = (*target)["label"].get<std::string>();
      } else {
        return responder.reject_text(invalid_args(full, "target must be {kind: \"Any\"} or {kind: \"WebviewWindow\", label}"));
      }
      auto id = events.listen(e.label, event->get<std::string>(), t, handler->get<std::uint64_t>());
      if (!id) return responder.reject_text("window " + e.label + " not found");
      return responder.resolve(*id);
    }
    if (group == "event" && cmd == "unlisten") {
      auto event = args.find("event");
      auto id = args.find("eventId");
      if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_unsigned())
        return responder.reject_text(invalid_args(full, "expected event and eventId"));
      events.unlisten(e.label, event->get<std::string>(), id->get<std::uint64_t>());
      return responder.resolve(nullptr);
    }
    if (group == "webview" && cmd == "set_webview_zoom") {
      auto label = args.find("label");
      auto value = args.find("value");
      if (label == args.end() || !label->is_string() || value == args.end() || !value->is_number())
        return responder.reject_text(invalid_args(full, "expected label and value"));
      double zoom = value->get<double>();
      if (!std::isfinite(zoom) || zoom <= 0)
        return responder.reject_text(invalid_args(full, "value must be a positive number"));
      Entry* target = find(label->get<std::string>());
      if (!target) return responder.reject_text("webview " + label->get<std::string>() + " not found");
      webkit_web_view_set_zoom_level(target->view, zoom);
      return responder.resolve(nullptr);
    }
    if (group == "window" && cmd == "start_dragging") {
      start_dragging(e);
      return responder.resolve(nullptr);
    }
    if (group == "window" && cmd == "internal_toggle_maximize") {
      Entry* target = &e;
      auto label = args.find("label");
      if (label != args.end() && label->is_string()) target = find(label->get<std::string>());
      if (!target) return responder.reject_text("window " + label->get<std::string>() + " not found");
      GtkWindow* w = GTK_WINDOW(target->window);
      if (gtk_window_get_resizable(w)) {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
      }
      return responder.resolve(nullptr);
    }
    responder.reject_text("Command " + full + " not found");
  }

  static void start_dragging(Entry& e) {
    GdkDisplay* display = gtk_widget_get_display(e.window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(e.window), 1, x, y, GDK_CURRENT_TIME);
  }

  // Events ---------------------------------------------------------------------

  void deliver(const std::string& window, std::string batch) {
    Entry* e = find(window);
    if (!e) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "batch", g_variant_new_string(batch.c_str()));
    GVariant* args = g_variant_dict_end(&dict);
    webkit_web_view_call_async_javascript_function(e->view, kDeliverFunctionBody.data(),
                                                   static_cast<gssize>(kDeliverFunctionBody.size()), args,
                                                   nullptr, "kivo://localhost/__events", nullptr, nullptr,
                                                   nullptr);
  }

  // Windows --------------------------------------------------------------------

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    if (!e->spec->hide_on_close) return FALSE;
    gtk_widget_hide(widget);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    Impl* impl = e->impl;
    std::string label = e->label;
    if (impl->first_view == e->view) impl->first_view = nullptr;
    impl->events.remove_window(label);
    g_signal_handlers_disconnect_by_data(e->content, e);
    g_signal_handlers_disconnect_by_data(e->view, e);
    g_object_unref(e->view);
    g_object_unref(e->content);
    impl->entries.erase(label);  // e is gone from here on
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->first_view) return impl->first_view;
    if (!impl->entries.empty()) return impl->entries.begin()->second->view;
    return nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kivo");
    webkit_application_info_set_version(info, 0, 1, 21);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  kivo::Result<GtkWindow*, std::string> create(std::string_view label) {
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

    GObject* object = first_view
        // A related view takes its automation flag from the first one.
        ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view,
                                              "user-content-manager", e->content, "settings", settings,
                                              nullptr))
        : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", e->content, "settings", settings,
                                              "is-controlled-by-automation", options.allow_automation, nullptr));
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
    if (spec->transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(e->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(e->view));
    gtk_widget_show(GTK_WIDGET(e->view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), e);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), e);
    gtk_widget_realize(window);

    events.add_window(e->label);
    entries.emplace(e->label, std::move(entry));
    webkit_web_view_load_uri(e->view, page_url(spec->page).c_str());
    return w;
  }
};

Shell::Shell(const PageSource& pages, const CommandGate& gate, CommandDispatcher& dispatcher,
             ShellOptions options)
    : impl_(std::make_unique<Impl>(pages, gate, dispatcher, options)) {
  Impl& i = *impl_;
  // Nothing of the pages outlives the process: no disk cache, no storage.
  i.context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(i.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(i.context, std::string(kPageScheme).c_str(), &Impl::on_scheme_request,
                                         &i, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(i.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  if (options.allow_automation) {
    webkit_web_context_set_automation_allowed(i.context, TRUE);
    g_signal_connect(i.context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &i);
  }
}

Shell::~Shell() {
  Impl& i = *impl_;
  while (!i.entries.empty()) gtk_widget_destroy(i.entries.begin()->second->window);
  g_object_unref(i.context);
}

EventHub& Shell::events() { return impl_->events; }

kivo::Result<GtkWindow*, std::string> Shell::create_window(std::string_view label) {
  return impl_->create(label);
}

GtkWindow* Shell::window(std::string_view label) const {
  auto* e = impl_->find(label);
  return e ? GTK_WINDOW(e->window) : nullptr;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  auto* e = impl_->find(label);
  return e ? e->view : nullptr;
}

void Shell::show(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_window_present(GTK_WINDOW(e->window));
}

void Shell::hide(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_widget_hide(e->window);
}

void Shell::run() { gtk_main(); }

void Shell::quit() { gtk_main_quit(); }

}  // namespace kivo::desktop
