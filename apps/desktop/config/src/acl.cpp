/*
 * Decides whether a command sent by a page may run and which kind of handler it goes to.
 * builtin_access_authority turns a constant table into a map from full command name to grants;
 * route_command judges a call against such a map through resolve_access, then asks the catalogue
 * whether the handler exists. Local calls to application commands skip the grants while
 * checks_app_commands is false. The results borrow: grant pointers refer into the authority and
 * name views into the call's text, so both must outlive the route.
 */
#include "kivo/desktop/config/acl.hpp"

#include <array>

namespace kivo::desktop {

// literal_ reads pattern_, not the moved-from parameter, which works because pattern_ is declared
// first in the class and so is initialised first.
GlobPattern::GlobPattern(std::string pattern)
    : pattern_(std::move(pattern)),
      literal_(pattern_.find_first_of("*?") == std::string::npos) {}

bool GlobPattern::matches(std::string_view text) const {
  if (literal_) return text == pattern_;
  // Iterative wildcard match with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern_.size() && (pattern_[p] == '?' || pattern_[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern_.size() && pattern_[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // Mismatch after a star: let that star swallow one more character and retry the rest of the
      // pattern. With "a*bc" on "abbc", the first try pairs "b" at index 1 and fails at index 2;
      // mark becomes 2, and "bc" then matches to the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == '*') ++p;
  // The text is used up, so only stars may remain: "main*" accepts "main", while "main?" does not.
  return p == pattern_.size();
}

namespace {

struct GroupCommands {
  std::string_view group;
  std::initializer_list<std::string_view> commands;
};

// The built-in commands a page may call: the shell's default read-only
// queries of each facility, event subscription, window dragging and web view
// zoom. Nothing that creates, closes, shows, hides, moves or resizes a window,
// nothing of the updater or the global shortcuts: those stay native-only.
const std::array<GroupCommands, 9>& granted_commands() {
  static const std::array<GroupCommands, 9> kGranted{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
        "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme",
        "title"}},
  }};
  return kGranted;
}

constexpr std::string_view kPluginPrefix = "plugin:";

// A local grant never covers a remote page, nor a remote grant a local one. A remote grant without
// a URL pattern matches nothing.
bool origin_matches(const AllowedCommand& grant, const CallOrigin& origin) {
  if (grant.local) return origin.local;
  return !origin.local && grant.remote_url && grant.remote_url->matches(origin.url);
}

// An empty list matches no label, so a grant that names neither windows nor web views lets no call
// through.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

}  // namespace

AccessAuthority builtin_access_authority() {
  AllowedCommand grant;
  grant.local = true;
  for (std::string_view label : kWindowLabels) grant.windows.emplace_back(std::string(label));

  AccessAuthority authority;
  for (const auto& group : granted_commands()) {
    for (std::string_view command : group.commands) {
      std::string key = std::string(kPluginPrefix) + std::string(group.group) + "|" +
                        std::string(command);
      // The key is the whole string a page sends, such as "plugin:event|listen", because
      // resolve_access looks it up unsplit. The grant's webviews list stays empty, so the window
      // label alone decides.
      authority.acl.allowed_commands[std::move(key)] = {grant};
    }
  }
  authority.checks_app_commands = false;
  return authority;
}

std::optional<std::vector<const AllowedCommand*>> resolve_access(const AccessAuthority& authority,
                                                                 const CommandCall& call) {
  const ResolvedAcl& acl = authority.acl;
  // Denials come first and look at the origin only: one matching entry refuses the command for
  // every window and web view, whatever the grants say.
  if (auto denied = acl.denied_commands.find(call.command); denied != acl.denied_commands.end()) {
    for (const auto& entry : denied->second) {
      if (origin_matches(entry, call.origin)) return std::nullopt;
    }
  }
  auto allowed = acl.allowed_commands.find(call.command);
  if (allowed == acl.allowed_commands.end()) return std::nullopt;
  std::vector<const AllowedCommand*> kept;
  for (const auto& entry : allowed->second) {
    if (!origin_matches(entry, call.origin)) continue;
    // Either label is enough. A web view with an unlisted label still passes when its window is
    // listed.
    if (any_matches(entry.webviews, call.webview) || any_matches(entry.windows, call.window)) {
      kept.push_back(&entry);
    }
  }
  if (kept.empty()) return std::nullopt;
  // The pointers refer to elements of the authority's own vectors, so changing or destroying those
  // grants leaves them dangling.
  return kept;
}

kivo::Result<CommandRoute, std::string> route_command(const AccessAuthority& authority,
                                                      const CommandCall& call,
                                                      const CommandCatalogue& catalogue) {
  const bool plugin = call.command.starts_with(kPluginPrefix);
  // Remote pages never take this shortcut. Their application calls need a grant under the bare
  // command name, and the built-in list holds only "plugin:" keys, so with it they are refused.
  if (!plugin && call.origin.local && !authority.checks_app_commands) {
    if (!catalogue.has_app_command || !catalogue.has_app_command(call.command)) {
      return kivo::unexpected(command_not_found(call.command));
    }
    return CommandRoute{CommandRoute::Kind::App, {}, call.command, {}};
  }

  // Access is judged before the catalogue is asked, so a plugin call without a grant gets the ACL
  // text even when its group does not exist.
  auto grants = resolve_access(authority, call);
  if (!grants) return kivo::unexpected(not_allowed_by_acl(call.command));

  if (!plugin) {
    if (!catalogue.has_app_command || !catalogue.has_app_command(call.command)) {
      return kivo::unexpected(command_not_found(call.command));
    }
    return CommandRoute{CommandRoute::Kind::App, {}, call.command, std::move(*grants)};
  }
  const std::string_view rest = call.command.substr(kPluginPrefix.size());
  // Only the first bar splits: "plugin:window|theme" gives group "window" and command "theme", and
  // later bars stay in the command. Without a bar, substr(0, npos) makes the whole rest the group
  // and the command is empty.
  const std::size_t bar = rest.find('|');
  const std::string_view group = rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view{}
                                                                 : rest.substr(bar + 1);
  // An unset callback counts as "not found"; calling an empty std::function would throw
  // std::bad_function_call.
  if (!catalogue.has_group || !catalogue.has_group(group)) {
    return kivo::unexpected(plugin_not_found(group));
  }
  if (!catalogue.has_command || !catalogue.has_command(group, command)) {
    return kivo::unexpected(command_not_found(call.command));
  }
  return CommandRoute{CommandRoute::Kind::Plugin, group, command, std::move(*grants)};
}

std::string not_allowed_by_acl(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string plugin_not_found(std::string_view group) {
  return "plugin " + std::string(group) + " not found";
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace kivo::desktop
