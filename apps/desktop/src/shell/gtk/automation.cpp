// Automation: WebKitWebDriver sessions drive the pages of the open windows (tests only).

#include <string>

#include "kivo/desktop/config/identity.hpp"
#include "kivo/desktop/config/semver.hpp"
#include "shell_impl.hpp"

namespace kivo::desktop {
namespace {

// Hands the session a view that is already open instead of making one: first_view when it is set,
// otherwise that of the first entry, or null while there are no entries.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  if (impl->first_view) return impl->first_view;
  if (!impl->entries.empty()) return impl->entries.begin()->second->view;
  return nullptr;
}

}  // namespace

void Shell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  // A version text that does not parse falls back to a default SemVer, so the session still
  // starts.
  const auto version = SemVer::parse(kVersion).value_or(SemVer{});
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The same data pointer goes on to the view callback, which casts it to Shell::Impl, so this
  // handler must itself be connected with the Impl.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace kivo::desktop
