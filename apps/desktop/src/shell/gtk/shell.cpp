// The shell's public face: the web context with our page scheme, and the window operations
// the application calls. Each job behind it lives in a file of its own (shell_impl.hpp).

#include "kivo/desktop/shell/shell.hpp"

#include <string>
#include <utility>

#include "kivo/desktop/shell/main_thread.hpp"
#include "shell_impl.hpp"

namespace kivo::desktop {

// Builds the web context that serves the pages and passes the application's window calls on to
// Impl. Window calls look up an entry by label and do nothing, or return null, when there is none.
// The event hub gets two callbacks: one runs a function on the main thread, the other hands a
// batch to deliver. Construction prepares the context, compositor state and style follower before
// create_window can use them; destruction undoes this around the windows.
Shell::Impl::Impl(const PageSource& p, const CommandGate& g, CommandDispatcher& d, ShellOptions o)
    : pages(p),
      gate(g),
      dispatcher(d),
      options(o),
      events([](std::function<void()> fn) { run_on_main(std::move(fn)); },
             [this](const std::string& window, std::string batch) { deliver(window, std::move(batch)); }) {}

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
  // Must run before the first transparent window is made, because set_up_transparent picks its
  // script by the compositor state read here.
  i.watch_compositor();
  i.desktop_style = std::make_unique<DesktopStyleFollower>();
  if (options.allow_automation) {
    webkit_web_context_set_automation_allowed(i.context, TRUE);
    g_signal_connect(i.context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &i);
  }
}

Shell::~Shell() {
  Impl& i = *impl_;
  // Disconnected first, since the handler walks the entries that are about to go. Destroying a
  // window runs on_destroy, which erases its entry, so the loop below takes the new first entry
  // each time until the map is empty.
  i.unwatch_compositor();
  i.desktop_style.reset();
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

// Reads the locked map instead of the widget, so other threads may call it. An unknown or
// destroyed window gives no value, a hidden one gives false.
std::optional<bool> Shell::visibility(std::string_view label) const {
  std::lock_guard lock(impl_->shown_mutex);
  auto it = impl_->shown.find(label);
  if (it == impl_->shown.end()) return std::nullopt;
  return it->second;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  auto* e = impl_->find(label);
  return e ? e->view : nullptr;
}

void Shell::show(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_window_present(GTK_WINDOW(e->window));
}

// Hiding keeps the entry and its web view, so a later show presents the same page.
void Shell::hide(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_widget_hide(e->window);
}

void Shell::follow_page_theme(std::string_view theme) { impl_->desktop_style->set_page_theme(theme); }

void Shell::run() { gtk_main(); }

void Shell::quit() { gtk_main_quit(); }

}  // namespace kivo::desktop
