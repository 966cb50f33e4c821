// The command table's write-back entries. All three run on the task pool, so the main thread
// stays free while they wait for an application to come to the front or for the pasteboard,
// which a selection capture holds for a second or more.
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/commands/write_back.hpp"
#include "kivo/platform/pasteboard.hpp"

namespace kivo::desktop {
namespace {

Reply run_replace_source(const CommandCall& call) {
  const auto args = call.args();
  KIVO_ARG(text, args.required<std::string>("text"));
  KIVO_ARG(source, args.optional<std::string>("source"));
  return replace_source(call.app, *text, *source);
}

Reply run_compose_commit(const CommandCall& call) {
  const auto args = call.args();
  KIVO_ARG(text, args.required<std::string>("text"));
  KIVO_ARG(paste, args.required<bool>("paste"));
  return compose_commit(call.app, *text, *paste);
}

// An empty text is copied too.
Reply run_copy_text(const CommandCall& call) {
  KIVO_ARG(text, call.args().required<std::string>("text"));
  if (auto copied = platform::copy_to_clipboard(call.app.desktop().pasteboard, *text); !copied) {
    return kivo::unexpected(platform::platform_error_display(copied.error()));
  }
  return std::string("null");
}

constexpr CommandEntry kEntries[] = {
    {"replace_source", RunOn::Pool, run_replace_source, "text source"},
    {"compose_commit", RunOn::Pool, run_compose_commit, "text paste"},
    {"copy_text", RunOn::Pool, run_copy_text, "text"},
};

}  // namespace

std::span<const CommandEntry> write_back_command_entries() { return kEntries; }

}  // namespace kivo::desktop
