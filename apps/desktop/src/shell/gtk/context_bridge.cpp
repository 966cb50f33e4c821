/*
 * Connects the shell's page source and command gate to the application context. Page requests are
 * forwarded with the context, and a gate call is translated into the access rules' types, routed
 * and translated back. A refusal keeps the router's error text.
 */
#include "kivo/desktop/shell/context_bridge.hpp"

#include <mutex>

namespace kivo::desktop {

PageResponse ContextPageSource::get(std::string_view path) const {
  return respond_to_page_request(context_, path);
}

kivo::Result<GateDecision, std::string> AclCommandGate::judge(const GateCall& call,
                                                              const GateCatalogue& catalogue) const {
  // Pages of several windows may call at once; the judgement only reads.
  static std::mutex lock;
  // The mutex is static, so it serialises judgements across all gate objects.
  std::lock_guard guard(lock);
  // A local call drops its address; a remote one carries it as its origin.
  CommandCall acl_call{call.command, call.window, call.webview,
                       call.local ? CallOrigin::Local() : CallOrigin::Remote(std::string(call.url))};
  CommandCatalogue acl_catalogue{catalogue.has_group, catalogue.has_command, catalogue.has_app_command};
  auto route = route_command(context_.access_authority, acl_call, acl_catalogue);
  if (!route) return kivo::unexpected(route.error());
  GateDecision decision;
  if (route->kind == CommandRoute::Kind::App) {
    decision.kind = GateDecision::Kind::App;
    // The group is left untouched here, since only built-in routes have one to pass on.
    decision.command = std::string(route->command);
  } else {
    decision.kind = GateDecision::Kind::Builtin;
    decision.group = std::string(route->group);
    decision.command = std::string(route->command);
  }
  return decision;
}

}  // namespace kivo::desktop
