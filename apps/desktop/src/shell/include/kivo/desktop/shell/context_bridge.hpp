#pragma once
// The application context as the shell uses it: the embedded pages behind
// the page protocol and the built-in allow-list behind the command gate.

#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/shell/command_gate.hpp"
#include "kivo/desktop/shell/page_source.hpp"

namespace kivo::desktop {

// Serves the embedded assets as the application answers page requests: an
// HTML page carries the configured policy plus "script-src 'self'" and the
// page's script hashes; a path that is not embedded gets a 404.
class ContextPageSource final : public PageSource {
 public:
  explicit ContextPageSource(const AppContext& context) : context_(context) {}
  PageResponse get(std::string_view path) const override;

 private:
  const AppContext& context_;
};

// Judges every command against the context's access authority.
class AclCommandGate final : public CommandGate {
 public:
  explicit AclCommandGate(const AppContext& context) : context_(context) {}
  kivo::Result<GateDecision, std::string> judge(const GateCall& call,
                                                const GateCatalogue& catalogue) const override;

 private:
  const AppContext& context_;
};

}  // namespace kivo::desktop
