#pragma once
// The command dispatcher behind the shell's bridge: every page's invoke reaches `dispatch`,
// which finds the command by its exact name and runs it where it belongs, answering exactly
// once through the Responder.
//
// Where commands run: `dispatch` is called on the main thread and must not block it.
// - Main: quick commands that only read memory or touch windows run inline.
// - Ordered: commands that touch the keyring, files or the database run off the main thread on
//   one ordered queue, so their effects keep the order of the calls (a save followed by a read
//   reads what was saved).
// - Pool: commands that wait on the network (list_models) run on the task pool, each on its
//   own; several may run at once and answer in any order.
//
// Each later group of commands adds its entries to the table through `command_groups()` in
// dispatcher.cpp.

#include <memory>
#include <span>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/commands/arguments.hpp"
#include "kivo/desktop/settings/apply.hpp"
#include "kivo/desktop/settings/write.hpp"
#include "kivo/desktop/shell/dispatcher.hpp"

namespace kivo::desktop {

enum class RunOn { Main, Ordered, Pool };

// One call as its command sees it.
struct CommandCall {
  const AppHandle& app;
  const CommandRequest& request;
  SettingsFollowUp& follow_up;  // what an applied settings record asks of the shell
  std::string_view arguments;   // the keys the command's entry declares

  CommandArgs args() const { return CommandArgs(request.command, request.args, arguments); }
  AppState& state() const { return app.state(); }
};

// A command answers its compact JSON reply, or the text the page shows.
using CommandFn = Reply (*)(const CommandCall& call);

struct CommandEntry {
  std::string_view name;
  RunOn where;
  CommandFn run;
  // The argument keys the command reads, in the order it reads them, separated by spaces; the
  // pages' client sends the same (a test compares the two tables).
  std::string_view arguments;
};

// The groups of commands, each in its own file.
std::span<const CommandEntry> settings_command_entries();
std::span<const CommandEntry> data_command_entries();  // glossaries, configuration, history
std::span<const CommandEntry> window_command_entries();     // windows, compose, panel pin, guide
std::span<const CommandEntry> autostart_command_entries();  // launch at login
std::span<const CommandEntry> run_command_entries();   // translations, comparisons, quick panel
std::span<const CommandEntry> write_back_command_entries();  // replace, compose commit, copy
std::span<const CommandEntry> desktop_command_entries();  // hotkey recording, links, speech

class InvokeHandler final : public CommandDispatcher {
 public:
  InvokeHandler(AppHandle app, std::shared_ptr<SettingsFollowUp> follow_up);
  ~InvokeHandler() override;

  bool has_command(std::string_view command) const override;
  void dispatch(CommandRequest request, Responder responder) override;

 private:
  class OrderedQueue;
  AppHandle app_;
  std::shared_ptr<SettingsFollowUp> follow_up_;
  std::shared_ptr<OrderedQueue> ordered_;
};

// The entry of a command name (exact bytes), or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace kivo::desktop
