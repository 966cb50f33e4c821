// The command table's window entries: hiding the kept windows, the open-or-focus openers, the
// compose window and the panel's pin, and the end of the welcome guide.
#include <string>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/settings/atomic_write.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/windows/openers.hpp"

namespace kivo::desktop {
namespace {

// Replies are JSON text: this is the literal null, not a string holding that word.
Reply null_reply() { return std::string("null"); }
Reply bool_reply(bool value) { return std::string(value ? "true" : "false"); }

// A missing window and a failed hide are both ignored.
template <const char* Label>
Reply run_hide(const CommandCall& call) {
  call.app.shell().hide_window(Label);
  return null_reply();
}
// These are named arrays because a string literal cannot be a template argument, while the address
// of an array with static storage can. run_hide<kCompose> therefore carries its label in its type
// and needs no argument from the page.
constexpr char kCompose[] = "compose";
constexpr char kCompare[] = "compare";
constexpr char kPanel[] = "panel";

// Makes a table handler of a window opener. The opener's error text is passed to the page as it
// is; success has no value to report, so the reply is null.
template <kivo::Result<void, std::string> (*Open)(const AppHandle&)>
Reply run_open(const CommandCall& call) {
  if (auto opened = Open(call.app); !opened) return kivo::unexpected(std::move(opened).error());
  return null_reply();
}

// The flag stays true in memory when the write fails: the next successful save stores it.
Reply run_finish_onboarding(const CommandCall& call) {
  SettingsState& settings = call.state().settings;
  {
    // The lock is held from the change of the flag through the write, so no other holder of it can
    // alter the settings in between. The block ends before close_window, which therefore runs
    // without the lock.
    auto current = settings.settings.lock();
    current->onboarding_done = true;
    if (auto written = write_settings_file(*current, settings.config_folder, settings.write_fault);
        !written.ok()) {
      return kivo::unexpected(settings_write_error_text(written.error()));
    }
  }
  // Reached only once the file is written: after a failed write the guide stays open and the page
  // gets the error.
  call.app.shell().close_window("onboarding");
  return null_reply();
}

Reply run_toggle_compose(const CommandCall& call) {
  toggle_compose_window(call.app);
  return null_reply();
}

Reply run_open_compose_with(const CommandCall& call) {
  const auto args = call.args();
  auto text = args.required<std::string>("text");
  if (!text) return kivo::unexpected(std::move(text).error());
  // The test below is for a failed read of translation. Both arguments are read before
  // open_compose_with is called, so a bad one leaves the windows alone.
  auto translation = args.optional<std::string>("translation");
  if (!translation) return kivo::unexpected(std::move(translation).error());
  open_compose_with(call.app, call.request.window, *text, *translation);
  return null_reply();
}

Reply run_panel_pinned(const CommandCall& call) { return bool_reply(call.state().panel_pinned->load()); }

Reply run_panel_set_pinned(const CommandCall& call) {
  auto pinned = call.args().required<bool>("pinned");
  if (!pinned) return kivo::unexpected(std::move(pinned).error());
  call.state().panel_pinned->store(*pinned);
  // The reply repeats the requested value and does not load the flag again, so a store from
  // another thread in between does not show in it.
  return bool_reply(*pinned);
}

// The last field lists the argument names the handler reads, separated by blanks, and is empty
// where it reads none; keep it in step with the handler. finish_onboarding is the one entry not
// run on Main, and the one that writes to the disk under the settings lock.
constexpr CommandEntry kEntries[] = {
    {"hide_compose", RunOn::Main, run_hide<kCompose>, ""},
    {"hide_compare", RunOn::Main, run_hide<kCompare>, ""},
    {"hide_panel", RunOn::Main, run_hide<kPanel>, ""},
    {"open_history", RunOn::Main, run_open<open_history_window>, ""},
    {"open_settings", RunOn::Main, run_open<open_settings_window>, ""},
    {"open_onboarding", RunOn::Main, run_open<open_onboarding_window>, ""},
    {"finish_onboarding", RunOn::Ordered, run_finish_onboarding, ""},
    {"toggle_compose", RunOn::Main, run_toggle_compose, ""},
    {"open_compose_with", RunOn::Main, run_open_compose_with, "text translation"},
    {"panel_pinned", RunOn::Main, run_panel_pinned, ""},
    {"panel_set_pinned", RunOn::Main, run_panel_set_pinned, "pinned"},
};

}  // namespace

std::span<const CommandEntry> window_command_entries() { return kEntries; }

}  // namespace kivo::desktop
