#pragma once
// The shell's private state, shared by its parts: one file per job
// (page_protocol, navigation_policy, command_bridge, builtin_commands,
// event_delivery, windows, surfaces, desktop_style, automation); shell.cpp holds the public face.
// Everything here runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/desktop/shell/shell.hpp"
#include "kivo/desktop/shell/window_specs.hpp"
#include "desktop_style.hpp"

namespace kivo::desktop {

// True for an address of our own pages (kivo://localhost/...).
bool is_own_page(const char* uri);

struct Shell::Impl {
  struct Entry {
    Impl* impl = nullptr;
    std::string label;
    const WindowSpec* spec = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Transparent windows: the script that tells each new document whether it must be opaque.
    WebKitUserScript* opaque_script = nullptr;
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
  // Each window's visibility by label, for Shell::visibility on any thread; written only on
  // the main thread.
  mutable std::mutex shown_mutex;
  std::map<std::string, bool, std::less<>> shown;
  // Whether the screen has a compositing manager, as last reported by GDK.
  GdkScreen* screen = nullptr;
  bool composited = true;
  // The desktop's dark or light style, followed into GTK and from there into the pages.
  std::unique_ptr<DesktopStyleFollower> desktop_style;

  Impl(const PageSource& p, const CommandGate& g, CommandDispatcher& d, ShellOptions o);

  Entry* find(std::string_view label) const {
    auto it = entries.find(label);
    return it == entries.end() ? nullptr : it->second.get();
  }

  // page_protocol.cpp: kivo://localhost/ answered from the page source.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

  // navigation_policy.cpp: only our own pages load; a page that ends is reloaded.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data);

  // command_bridge.cpp: a page's invoke, checked, routed and answered.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  void handle_message(Entry& e, JSCValue* value, WebKitScriptMessageReply* reply);

  // builtin_commands.cpp: the commands the shell serves itself.
  static GateCatalogue builtin_catalogue(const CommandDispatcher& dispatcher);
  void run_builtin(Entry& e, const std::string& full, const std::string& group, const std::string& cmd,
                   const nlohmann::json& args, Responder& responder);

  // event_delivery.cpp: one batch of events into a window's page.
  void deliver(const std::string& window, std::string batch);

  // windows.cpp: the windows and their web views.
  kivo::Result<GtkWindow*, std::string> create(std::string_view label);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);
  static void on_visible_changed(GtkWidget* widget, GParamSpec*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);

  // surfaces.cpp: transparent windows, painted opaque while the screen has no compositor.
  void watch_compositor();
  void unwatch_compositor();
  void set_up_transparent(Entry& e);
  void drop_surface(Entry& e);
  static void on_composited_changed(GdkScreen* screen, gpointer data);

  // automation.cpp: WebKitWebDriver sessions (tests only).
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
};

}  // namespace kivo::desktop
