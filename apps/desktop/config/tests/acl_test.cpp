/*
 * Checks how calls from pages are routed: which built-in commands the authority grants to which
 * windows, how application commands and remote origins are treated, and which error text each
 * refusal carries. The tests share a fixture that pairs the real built-in authority with a
 * simulated catalogue of handlers. Because grants and handlers are separate inputs, a test can
 * change one and see which of the two checks answers. The glob matcher is tested on its own at the
 * end.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kivo/desktop/config/acl.hpp"

namespace kivo::desktop {
namespace {

// GoogleTest constructs a new fixture for each test, so a test may edit the authority or the
// catalogue without affecting the others.
class AllowList : public ::testing::Test {
 protected:
  AccessAuthority authority = builtin_access_authority();

  // A shell that has every granted group and command, plus the window
  // group's "close"; the application knows get_settings.
  CommandCatalogue catalogue{
      [](std::string_view group) {
        static const std::set<std::string_view> kGroups{"app", "event", "image", "menu", "path",
                                                        "resources", "tray", "webview", "window"};
        return kGroups.contains(group);
      },
      [this](std::string_view group, std::string_view command) {
        // This handler exists but has no grant, so a refusal of "plugin:window|close" must come
        // from the access list and not from a missing handler.
        if (group == "window" && command == "close") return true;
        // Reads the fixture's authority at call time, so a grant that a test adds also becomes a
        // known command here, provided its group is known.
        return authority.acl.allowed_commands.contains("plugin:" + std::string(group) + "|" +
                                                       std::string(command));
      },
      [](std::string_view command) { return command == "get_settings"; }};

  kivo::Result<CommandRoute, std::string> call(std::string_view command, std::string_view window,
                                               CallOrigin origin = CallOrigin::Local()) {
    // The one label fills both the second and the third field of the request.
    return route_command(authority, {command, window, window, std::move(origin)}, catalogue);
  }
};

TEST_F(AllowList, HoldsNinetyFourSortedKeysEachGrantedOnceToTheSevenWindowsLocally) {
  const auto& allowed = authority.acl.allowed_commands;
  // The total equals the sum of the per-group counts below: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 5 + 29 =
  // 94.
  EXPECT_EQ(allowed.size(), 94u);
  EXPECT_TRUE(authority.acl.denied_commands.empty());
  EXPECT_TRUE(authority.acl.command_scopes.empty());
  EXPECT_TRUE(authority.acl.global_scopes.empty());
  EXPECT_FALSE(authority.checks_app_commands);

  std::map<std::string, int> per_group;
  std::string previous;
  for (const auto& [key, grants] : allowed) {
    // Strictly ascending order also rules out duplicates; the first key is compared with the empty
    // string.
    EXPECT_LT(previous, key);
    previous = key;
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // 7 is the length of "plugin:". In "plugin:event|listen" the bar is at index 12, so 5
    // characters are taken and give "event".
    ++per_group[key.substr(7, key.find('|') - 7)];
    // Must be an ASSERT, since the next line reads the first grant.
    ASSERT_EQ(grants.size(), 1u) << key;
    const AllowedCommand& g = grants[0];
    EXPECT_TRUE(g.local);
    EXPECT_FALSE(g.remote_url);
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope_id);
    std::vector<std::string> windows;
    for (const auto& w : g.windows) windows.push_back(w.pattern());
    // The comparison is on the full list, so a window added, dropped or reordered in a single
    // grant fails here.
    EXPECT_EQ(windows, (std::vector<std::string>{"compare", "compose", "history", "onboarding",
                                                 "panel", "quick", "settings"}));
  }
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5},
                                                   {"menu", 22}, {"path", 8}, {"resources", 1},
                                                   {"tray", 12}, {"webview", 5}, {"window", 29}}));
}

TEST_F(AllowList, GrantsWhatThePagesUseToEveryWindow) {
  for (std::string_view window : kWindowLabels) {
    for (std::string_view command :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:webview|set_webview_zoom",
          "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}) {
      auto route = call(command, window);
      // Stops the test on a refusal, because the checks below read the route's value.
      ASSERT_TRUE(route.ok()) << command << " from " << window << ": " << route.error();
      EXPECT_EQ(route->kind, CommandRoute::Kind::Plugin);
      EXPECT_EQ(route->grants.size(), 1u);
    }
  }
  // The full name is split at the bar, and the route carries the group and the command without the
  // "plugin:" prefix.
  auto route = call("plugin:window|start_dragging", "panel");
  ASSERT_TRUE(route.ok());
  EXPECT_EQ(route->group, "window");
  EXPECT_EQ(route->command, "start_dragging");
}

TEST_F(AllowList, RefusesWhatIsNotGranted) {
  // The rows cover commands without a grant, windows outside the granted list, and near misses in
  // case or trailing space of otherwise granted calls.
  const struct {
    std::string_view command;
    std::string_view window;
  } refused[] = {
      {"plugin:window|close", "panel"},
      {"plugin:window|set_size", "settings"},
      {"plugin:webview|create_webview_window", "compose"},
      {"plugin:webview|print", "history"},           // a page cannot print
      {"plugin:updater|check", "settings"},
      {"plugin:updater|download_and_install", "onboarding"},
      {"plugin:global-shortcut|register", "settings"},
      {"plugin:global-shortcut|unregister_all", "quick"},
      {"plugin:event|listen", "devtools"},           // not one of the seven windows
      {"plugin:event|listen", ""},
      {"plugin:event|listen", "Panel"},              // labels are exact
      {"plugin:Event|listen", "panel"},              // keys are exact
      {"plugin:window|Start_Dragging", "panel"},
      {"PLUGIN:event|listen", "panel"},
      {"plugin:event|listen ", "panel"},
  };
  for (const auto& r : refused) {
    auto route = call(r.command, r.window);
    ASSERT_FALSE(route.ok()) << r.command << " from " << r.window;
    // The row starting with "PLUGIN:" is refused with a different message, which is checked after
    // the loop.
    if (r.command.starts_with("plugin:")) {
      EXPECT_EQ(route.error(), "Command " + std::string(r.command) + " not allowed by ACL");
    }
  }
  // Without "plugin:" a name is an application command: unknown ones are not found.
  EXPECT_EQ(call("PLUGIN:event|listen", "panel").error(), "Command PLUGIN:event|listen not found");
}

TEST_F(AllowList, ApplicationCommandsSkipTheGrantsForLocalPagesOnly) {
  // Even a label outside the seven windows gets through, because the authority does not check
  // application commands for local pages.
  for (std::string_view window : {"panel", "settings", "not-a-window"}) {
    auto route = call("get_settings", window);
    ASSERT_TRUE(route.ok()) << window;
    EXPECT_EQ(route->kind, CommandRoute::Kind::App);
    EXPECT_EQ(route->command, "get_settings");
  }
  EXPECT_EQ(call("no_such_command", "panel").error(), "Command no_such_command not found");

  // A remote page gets nothing at all, built-in or the application's own.
  const auto remote = CallOrigin::Remote("https://example.com/page.html");
  // For a remote page an unknown command gives the same access error as a known one, whereas a
  // local page is told "not found".
  for (std::string_view command : {"get_settings", "no_such_command", "plugin:event|listen",
                                   "plugin:webview|set_webview_zoom"}) {
    auto route = call(command, "panel", remote);
    ASSERT_FALSE(route.ok()) << command;
    EXPECT_EQ(route.error(), "Command " + std::string(command) + " not allowed by ACL");
  }
}

TEST_F(AllowList, GrantedCallsToMissingHandlersAreNotFound) {
  // Borrows the first existing grant, which covers the panel window. The access check therefore
  // passes and the unknown group "clipboard" causes the error.
  authority.acl.allowed_commands["plugin:clipboard|read"] = authority.acl.allowed_commands.begin()->second;
  EXPECT_EQ(call("plugin:clipboard|read", "panel").error(), "plugin clipboard not found");
  // Granted and the group exists, but the handler does not know the command.
  catalogue.has_command = [](std::string_view, std::string_view) { return false; };
  EXPECT_EQ(call("plugin:event|emit", "panel").error(), "Command plugin:event|emit not found");
}

TEST_F(AllowList, DenialsWinAndRemoteGrantsFollowTheirUrlPattern) {
  // A denial with no field set is enough to override the existing grant for the panel window.
  AllowedCommand deny;
  authority.acl.denied_commands["plugin:event|listen"] = {deny};
  EXPECT_EQ(call("plugin:event|listen", "panel").error(),
            "Command plugin:event|listen not allowed by ACL");

  AllowedCommand remote;
  // This grant applies to remote pages only. It is added beside the local grant of the same
  // command, so both kinds live in one list.
  remote.local = false;
  remote.remote_url = GlobPattern("https://*.kivo.example/*");
  // Window labels are glob patterns too: '?' stands for exactly one character, so "panel" matches
  // and "pane" does not.
  remote.windows.emplace_back("pan?l");
  authority.acl.allowed_commands["plugin:event|emit"].push_back(remote);
  EXPECT_TRUE(call("plugin:event|emit", "panel", CallOrigin::Remote("https://a.kivo.example/x")).ok());
  // This call and the next each change one thing from the accepted one, first the host and then
  // the window, to show that both must match.
  EXPECT_FALSE(call("plugin:event|emit", "panel", CallOrigin::Remote("https://evil.example/x")).ok());
  EXPECT_FALSE(call("plugin:event|emit", "pane", CallOrigin::Remote("https://a.kivo.example/x")).ok());
}

TEST(GlobPattern, MatchesWildcards) {
  // A pattern must cover the whole text, with case respected: "p*l" matches "panel" but not
  // "panels". '*' also matches nothing at all, while '?' needs a character. For "ba", "*a*b" fails
  // because no b follows the a.
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"panel", "panel", true},   {"panel", "panel2", false}, {"panel", "Panel", false},
      {"*", "", true},            {"*", "anything", true},    {"p*l", "panel", true},
      {"p*l", "panels", false},   {"?anel", "panel", true},   {"?anel", "anel", false},
      {"*a*b*", "xxaxxbxx", true}, {"*a*b", "ba", false},     {"a**", "a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace kivo::desktop
