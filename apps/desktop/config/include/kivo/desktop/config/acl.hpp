#pragma once
// The allow-list of the shell's built-in commands ("plugin:<group>|<command>")
// and the check the shell runs for every command a page sends.
//
// Usage in the shell, for each call:
//   auto route = route_command(context.access_authority,
//                              {command, window_label, webview_label, origin}, catalogue);
//   if (!route) reject(route.error());               // one of the three refusal texts
//   else if (route->kind == CommandRoute::Kind::App) app_dispatcher(...);
//   else plugin_handler(route->group, route->command, route->grants);

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"

namespace kivo::desktop {

// A window or web-view label pattern: "*" matches any run of characters, "?"
// one character; everything else matches itself. Compiled once.
class GlobPattern {
 public:
  explicit GlobPattern(std::string pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }
  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.pattern_ == b.pattern_; }

 private:
  std::string pattern_;
  bool literal_ = true;
};

// Where a page comes from: served by the application itself, or a remote URL.
struct CallOrigin {
  bool local = true;
  std::string url;  // remote pages only
  static CallOrigin Local() { return {}; }
  static CallOrigin Remote(std::string url) { return {false, std::move(url)}; }
};

// One grant of a command.
struct AllowedCommand {
  bool local = true;                       // local pages; otherwise remote_url
  std::optional<GlobPattern> remote_url;   // remote grants only
  std::vector<GlobPattern> windows;        // matched against the window label
  std::vector<GlobPattern> webviews;       // matched against the web view label
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const AllowedCommand&, const AllowedCommand&) = default;
};

using CommandGrants = std::map<std::string, std::vector<AllowedCommand>, std::less<>>;

struct ResolvedAcl {
  CommandGrants allowed_commands;
  CommandGrants denied_commands;
  std::map<std::uint64_t, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>, std::less<>> global_scopes;
  friend bool operator==(const ResolvedAcl&, const ResolvedAcl&) = default;
};

struct AccessAuthority {
  ResolvedAcl acl;
  bool checks_app_commands = false;  // the application's own commands skip the grants
  friend bool operator==(const AccessAuthority&, const AccessAuthority&) = default;
};

// The labels of the application's seven windows, in grant order.
inline constexpr std::string_view kWindowLabels[] = {"compare", "compose", "history", "onboarding",
                                                     "panel", "quick", "settings"};

// The built-in allow-list: 94 commands, each granted once to the seven windows,
// local pages only; no refusals, no scopes; application commands unchecked.
AccessAuthority builtin_access_authority();

struct CommandCall {
  std::string_view command;  // as sent, e.g. "plugin:window|start_dragging" or "get_settings"
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of the calling web view
  CallOrigin origin;
};

// The grants that let this call through, or nullopt when it has no access
// (refused by a denial, or no grant matches origin and labels).
std::optional<std::vector<const AllowedCommand*>> resolve_access(const AccessAuthority& authority,
                                                                 const CommandCall& call);

// What the shell can run: asked after the access check.
struct CommandCatalogue {
  std::function<bool(std::string_view group)> has_group;
  std::function<bool(std::string_view group, std::string_view command)> has_command;
  std::function<bool(std::string_view command)> has_app_command;
};

struct CommandRoute {
  enum class Kind { App, Plugin };
  Kind kind = Kind::App;
  std::string_view group;    // plugin calls: text between "plugin:" and the first "|"
  std::string_view command;  // plugin calls: text after that "|"; app calls: the whole name
  std::vector<const AllowedCommand*> grants;
};

// Judges one call and finds its handler. Errors are the texts the page's
// invoke is rejected with: "Command {} not allowed by ACL", "plugin {} not
// found", "Command {} not found".
kivo::Result<CommandRoute, std::string> route_command(const AccessAuthority& authority,
                                                      const CommandCall& call,
                                                      const CommandCatalogue& catalogue);

std::string not_allowed_by_acl(std::string_view command);
std::string plugin_not_found(std::string_view group);
std::string command_not_found(std::string_view command);

}  // namespace kivo::desktop
