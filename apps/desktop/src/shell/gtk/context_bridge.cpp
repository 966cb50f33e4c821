#include "kivo/desktop/shell/context_bridge.hpp"

#include <mutex>

namespace kivo::desktop {
namespace {

bool is_html(std::string_view path) {
  return path.size() >= 5 && path.substr(path.size() - 5) == ".html";
}

}  // namespace

std::optional<PageResponse> ContextPageSource::get(std::string_view path) const {
  auto asset = context_.assets.get(path);
  if (!asset) return std::nullopt;
  PageResponse response;
  response.body = std::move(asset->bytes);
  response.media_type = std::string(asset->media_type);
  if (is_html(path)) {
    response.content_security_policy =
        page_content_security_policy(context_.config.csp, context_.assets.hashes_for_page(path));
  }
  return response;
}

kivo::Result<GateDecision, std::string> AclCommandGate::judge(const GateCall& call,
                                                              const GateCatalogue& catalogue) const {
  // Pages of several windows may call at once; the judgement only reads.
  static std::mutex lock;
  std::lock_guard guard(lock);
  CommandCall acl_call{call.command, call.window, call.webview,
                       call.local ? CallOrigin::Local() : CallOrigin::Remote(std::string(call.url))};
  CommandCatalogue acl_catalogue{catalogue.has_group, catalogue.has_command, catalogue.has_app_command};
  auto route = route_command(context_.access_authority, acl_call, acl_catalogue);
  if (!route) return kivo::unexpected(route.error());
  GateDecision decision;
  if (route->kind == CommandRoute::Kind::App) {
    decision.kind = GateDecision::Kind::App;
    decision.command = std::string(route->command);
  } else {
    decision.kind = GateDecision::Kind::Builtin;
    decision.group = std::string(route->group);
    decision.command = std::string(route->command);
  }
  return decision;
}

}  // namespace kivo::desktop
