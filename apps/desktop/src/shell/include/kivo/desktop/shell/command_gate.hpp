#pragma once
// The access check every command from a page passes before it runs.

#include <functional>
#include <string>
#include <string_view>

#include "kivo/result.hpp"

namespace kivo::desktop {

struct GateCall {
  std::string_view command;  // as sent: "plugin:window|start_dragging", "get_settings"
  std::string_view window;   // label of the calling window (from the web view, not the page)
  std::string_view webview;  // label of the calling web view
  bool local = true;         // the page was served by the application itself
  std::string_view url;      // the page's address
};

// What the shell can run, asked once access is granted.
struct GateCatalogue {
  std::function<bool(std::string_view group)> has_group;
  std::function<bool(std::string_view group, std::string_view command)> has_command;
  std::function<bool(std::string_view command)> has_app_command;
};

struct GateDecision {
  enum class Kind { App, Builtin };
  Kind kind = Kind::App;
  std::string group;    // built-in calls: "event", "window", "webview"
  std::string command;  // built-in calls: the command in its group; app calls: the name
};

class CommandGate {
 public:
  virtual ~CommandGate() = default;
  // The route of the call, or the refusal text the page's invoke rejects with.
  virtual kivo::Result<GateDecision, std::string> judge(const GateCall& call,
                                                        const GateCatalogue& catalogue) const = 0;
};

}  // namespace kivo::desktop
