// The command table's glossary, configuration and history entries.
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/config_transfer.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/commands/glossary_commands.hpp"
#include "kivo/desktop/commands/history_args.hpp"
#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/settings/read.hpp"

namespace kivo::desktop {
namespace {

// Binds command names to the glossary, configuration and history functions. Each handler takes
// what it needs from the call, packs it into the argument type of the function that does the work,
// and returns that function's reply unchanged. Arguments are read through KIVO_ARG and
// dereferenced right after it without a further check. The handlers keep no state of their own:
// everything shared lives in AppState, and the glossary handlers and the import reach the lists
// and the configuration folder through one GlossaryStore.
GlossaryStore glossary_store(AppState& state) {
  return GlossaryStore{state.glossaries, state.config_dir};
}

Reply run_glossary_list(const CommandCall& call) {
  return glossary_list(glossary_store(call.state()));
}

Reply run_glossary_save(const CommandCall& call) {
  AppState& state = call.state();
  // The glossary arrives as a whole record, decoded by read_glossary_from_ipc, and is moved on
  // since the handler has no further use for it.
  KIVO_ARG(glossary, call.args().record<Glossary>("glossary", read_glossary_from_ipc));
  return glossary_save(glossary_store(state), std::move(*glossary));
}

Reply run_glossary_remove(const CommandCall& call) {
  AppState& state = call.state();
  KIVO_ARG(id, call.args().required<std::string>("id"));
  return glossary_remove(glossary_store(state), *id);
}

Reply run_glossary_import(const CommandCall& call) {
  AppState& state = call.state();
  // Kept in a local because two arguments are read from it.
  const auto args = call.args();
  KIVO_ARG(id, args.required<std::string>("id"));
  KIVO_ARG(text, args.required<std::string>("text"));
  return glossary_import(glossary_store(state), *id, *text);
}

Reply run_glossary_export(const CommandCall& call) {
  AppState& state = call.state();
  KIVO_ARG(id, call.args().required<std::string>("id"));
  return glossary_export(glossary_store(state), *id);
}

Reply run_export_config(const CommandCall& call) {
  AppState& state = call.state();
  // This overload takes HOME and XDG_CONFIG_HOME from the environment at each call, so the command
  // itself needs no argument.
  return export_config(state.settings, state.glossaries);
}

Reply run_import_config(const CommandCall& call) {
  AppState& state = call.state();
  KIVO_ARG(path, call.args().required<std::string>("path"));
  // The import changes settings as well as glossaries, so it gets the follow-up that
  // apply_settings works with, besides both stores.
  return import_config(ImportTarget{call.follow_up, state.settings, glossary_store(state)}, *path);
}

Reply run_history_query(const CommandCall& call) {
  AppState& state = call.state();
  const auto args = call.args();
  // Only the filter is optional; limit and offset are required, so the caller has to name its page
  // each time.
  KIVO_ARG(filter, args.optional<HistoryFilterDto>("filter"));
  KIVO_ARG(limit, args.required<std::uint32_t>("limit"));
  KIVO_ARG(offset, args.required<std::uint32_t>("offset"));
  return history_query(state.store, HistoryQueryArgs{*filter, *limit, *offset});
}

Reply run_history_facets(const CommandCall& call) { return history_facets(call.state().store); }

Reply run_history_delete(const CommandCall& call) {
  AppState& state = call.state();
  // History and favorite ids are signed 64-bit numbers, unlike glossary ids, which are strings.
  KIVO_ARG(id, call.args().required<std::int64_t>("id"));
  return history_delete(state.store, HistoryDeleteArgs{*id});
}

Reply run_history_clear(const CommandCall& call) { return history_clear(call.state().store); }

Reply run_favorite_toggle(const CommandCall& call) {
  AppState& state = call.state();
  const auto args = call.args();
  KIVO_ARG(text, args.required<std::string>("text"));
  // A favorite can be toggled by its text alone, since the translation is read as optional.
  KIVO_ARG(translation, args.optional<std::string>("translation"));
  return favorite_toggle(state.store, FavoriteToggleArgs{std::move(*text), std::move(*translation)});
}

Reply run_favorite_remove(const CommandCall& call) {
  AppState& state = call.state();
  KIVO_ARG(id, call.args().required<std::int64_t>("id"));
  return favorite_remove(state.store, FavoriteRemoveArgs{*id});
}

Reply run_favorites_list(const CommandCall& call) {
  AppState& state = call.state();
  const auto args = call.args();
  KIVO_ARG(limit, args.required<std::uint32_t>("limit"));
  KIVO_ARG(offset, args.required<std::uint32_t>("offset"));
  return favorites_list(state.store, FavoritesListArgs{*limit, *offset});
}

Reply run_favorites_status(const CommandCall& call) {
  AppState& state = call.state();
  // One call asks about a whole list of texts, so a caller need not send a command for each.
  KIVO_ARG(texts, call.args().required<std::vector<std::string>>("texts"));
  return favorites_status(state.store, FavoritesStatusArgs{std::move(*texts)});
}

Reply run_usage_summary(const CommandCall& call) { return usage_summary(call.state().store); }

Reply run_usage_daily(const CommandCall& call) {
  AppState& state = call.state();
  KIVO_ARG(days, call.args().required<std::uint32_t>("days"));
  return usage_daily(state.store, UsageDailyArgs{*days});
}

Reply run_monthly_spend(const CommandCall& call) { return monthly_spend(call.state().store); }

#undef KIVO_ARG

// Each row holds the command name, where it runs, its handler and the argument names, separated by
// spaces. The last column repeats the keys that the handler reads, as "text translation" does for
// run_favorite_toggle, so a renamed or added argument has to change in both places. Every row is
// Ordered, which keeps, for example, a glossary save and a later export in sequence.
constexpr CommandEntry kEntries[] = {
    {"glossary_list", RunOn::Ordered, run_glossary_list, ""},
    {"glossary_save", RunOn::Ordered, run_glossary_save, "glossary"},
    {"glossary_remove", RunOn::Ordered, run_glossary_remove, "id"},
    {"glossary_import", RunOn::Ordered, run_glossary_import, "id text"},
    {"glossary_export", RunOn::Ordered, run_glossary_export, "id"},
    {"export_config", RunOn::Ordered, run_export_config, ""},
    {"import_config", RunOn::Ordered, run_import_config, "path"},
    {"history_query", RunOn::Ordered, run_history_query, "filter limit offset"},
    {"history_facets", RunOn::Ordered, run_history_facets, ""},
    {"history_delete", RunOn::Ordered, run_history_delete, "id"},
    {"history_clear", RunOn::Ordered, run_history_clear, ""},
    {"favorite_toggle", RunOn::Ordered, run_favorite_toggle, "text translation"},
    {"favorite_remove", RunOn::Ordered, run_favorite_remove, "id"},
    {"favorites_list", RunOn::Ordered, run_favorites_list, "limit offset"},
    {"favorites_status", RunOn::Ordered, run_favorites_status, "texts"},
    {"usage_summary", RunOn::Ordered, run_usage_summary, ""},
    {"usage_daily", RunOn::Ordered, run_usage_daily, "days"},
    {"monthly_spend", RunOn::Ordered, run_monthly_spend, ""},
};

}  // namespace

// The span refers to the constexpr table above, which lasts as long as the program, so callers may
// keep it.
std::span<const CommandEntry> data_command_entries() { return kEntries; }

}  // namespace kivo::desktop
