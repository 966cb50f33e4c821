// Navigation: the web views go nowhere but our own pages; a page whose process ends is reloaded.

#include <cstdio>

#include "shell_impl.hpp"

namespace kivo::desktop {

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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

void Shell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  // A new document: the old page's listeners are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) e->impl->events.page_reset(e->label);
}

namespace {

// WebKit's reason, as the line about a reloaded page names it.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended on request";
  }
  return "ended for an unknown reason";
}

}  // namespace

gboolean Shell::Impl::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  auto* e = static_cast<Entry*>(data);
  std::fprintf(stderr, "kivo: the page of window %s ended (%s); reloading it\n", e->label.c_str(),
               termination_reason(reason));
  e->impl->events.page_reset(e->label);
  webkit_web_view_reload(view);
  return FALSE;
}

}  // namespace kivo::desktop
