// The comparison run: its pairs, its prompt, its cards and the start of its columns.

#include <future>
#include <utility>
#include <vector>

#include "kivo/core/glossary.hpp"
#include "kivo/core/language.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/history/queries.hpp"
#include "kivo/desktop/runs/compare.hpp"
#include "kivo/desktop/settings/rules.hpp"
#include "kivo/platform/secrets.hpp"

namespace kivo::desktop {
namespace {

using Spend = std::vector<std::pair<std::string, double>>;

// Text of whitespace alone counts as blank, so a model or key made of spaces is treated as not
// set.
bool blank(std::string_view s) { return core::trim(s).empty(); }

// This month's cost per provider, only when a limit could need it; empty without a database
// or when a query fails, so the limits then see no spend.
Spend month_spend(const AppHandle& app, const Settings& settings) {
  // Without limits the store is never locked or queried.
  if (settings.monthly_limits.empty()) return {};
  return app.state().store.locked([](SqliteConnection* conn) -> Spend {
    if (conn == nullptr) return {};
    auto since = month_start_timestamp(*conn, now_unix_seconds());
    if (!since) return {};
    auto rows = usage_by_provider(*conn, *since);
    if (!rows) return {};
    Spend spend;
    for (const auto& row : *rows) spend.emplace_back(row.key, row.cost_usd);
    return spend;
  });
}

// A stored key, or none (a keyring failure included).
std::optional<std::string> stored_key(const AppHandle& app, std::string_view provider_id) {
  // Two layers are tested: the read may fail, or succeed without finding a key. A key that is
  // found but blank passes here; has_key in compare_run rejects it.
  auto key = platform::read_api_key(app.desktop().secrets, provider_id);
  if (!key || !*key) return std::nullopt;
  return std::move(**key);
}

// A provider without a row this month has spent 0.0, which also covers the empty list month_spend
// gives on failure.
double spent_by(std::span<const std::pair<std::string, double>> spend, std::string_view id) {
  for (const auto& [provider, cost] : spend) {
    if (provider == id) return cost;
  }
  return 0.0;
}

struct Prompt {
  std::optional<std::string> source_lang;
  std::string target_name;
  core::ChatRequest request;
};

// Languages from detection alone, the settings' style, the glossary, no application name and
// no word card.
Prompt build_compare_prompt(const AppHandle& app, const Settings& settings, const std::string& text) {
  Prompt p;
  if (auto detected = core::detect_language(text)) p.source_lang = std::string(*detected);
  std::optional<std::string_view> source;
  // A view into p.source_lang, not a copy: that string must stay unchanged until the glossary
  // terms have been selected below.
  if (p.source_lang) source = *p.source_lang;
  const std::string target = core::pick_target_language(source, settings.target_lang, settings.secondary_target_lang);
  p.target_name = core::language_display_name(target);
  std::optional<std::string> source_name;
  if (p.source_lang) source_name = core::language_display_name(*p.source_lang);
  const core::StylePreset style = core::find_style(settings.custom_styles, settings.style_id);
  std::optional<std::string> glossary;
  {
    // The inner block holds the glossary lock for the term selection only; the prompt is built
    // after it is released.
    auto glossaries = app.state().glossaries.lock();
    glossary = core::select_glossary_terms(*glossaries, source, target, text);
  }
  const core::PromptContext context{p.target_name, source_name, glossary, std::nullopt};
  p.request = core::build_system_prompt(style, context, text);
  return p;
}

}  // namespace

// The settings hold one model name, and it belongs to the selected provider. Another provider gets
// its built-in default, even when it is in the comparison too. An unknown provider, or one with no
// default to fall back on, gives none and is left out by next_provider_candidate.
std::optional<std::string> model_for_provider(const Settings& settings, std::string_view provider_id) {
  const core::BuiltinProvider* row = core::find_builtin_provider(provider_id);
  if (row == nullptr) return std::nullopt;
  if (provider_id == settings.provider_id && !blank(settings.model)) {
    return std::string(core::trim(settings.model));
  }
  if (row->default_model.empty()) return std::nullopt;
  return std::string(row->default_model);
}

// A resumable scan: pos moves past each pair before it is tested, so repeated calls with the same
// pos go on where the last one stopped and end with none. The blank test comes first, which spares
// a key lookup for a pair that could not run anyway.
std::optional<core::ModelRef> next_scene_compare_candidate(std::span<const core::ModelRef> pairs,
                                                           std::size_t& pos, const HasKey& has_key) {
  while (pos < pairs.size()) {
    const core::ModelRef& pair = pairs[pos++];
    if (!blank(pair.model) && has_key(pair.provider_id)) return pair;
  }
  return std::nullopt;
}

// The same kind of scan over bare provider ids, with the model filled in by model_for_provider.
// Providers without a key or a model are skipped silently.
std::optional<core::ModelRef> next_provider_candidate(std::span<const std::string> provider_ids,
                                                      std::size_t& pos, const Settings& settings,
                                                      const HasKey& has_key) {
  while (pos < provider_ids.size()) {
    const std::string& id = provider_ids[pos++];
    if (!has_key(id)) continue;
    if (auto model = model_for_provider(settings, id)) return core::ModelRef{id, std::move(*model)};
  }
  return std::nullopt;
}

std::optional<core::ModelRef> next_candidate_within_limit(
    std::span<const core::ModelRef> pairs, std::size_t& pos, std::span<const core::ProviderLimit> limits,
    std::span<const std::pair<std::string, double>> spend) {
  while (pos < pairs.size()) {
    const core::ModelRef& pair = pairs[pos++];
    auto limit = core::monthly_limit_for(limits, pair.provider_id);
    // Reaching the limit is enough: with a limit of 5.0, a spend of 5.0 skips the pair and 4.99
    // keeps it. A limit of 0 skips the provider even with nothing spent, as 0.0 >= 0. A provider
    // without a limit always passes.
    if (limit && spent_by(spend, pair.provider_id) >= *limit) continue;
    return pair;
  }
  return std::nullopt;
}

// Picks the columns in three steps: gather, drop duplicates up to the column cap, then apply the
// monthly limits. The order of the gathered pairs is kept throughout and becomes the order of the
// cards. An empty result means that no provider had both a key and a model.
std::vector<core::ModelRef> compare_candidates(const Settings& settings, const HasKey& has_key,
                                               std::span<const std::pair<std::string, double>> spend) {
  std::vector<core::ModelRef> found;
  std::size_t pos = 0;
  const auto& scene = settings.scene_models.compare;
  while (auto pair = next_scene_compare_candidate(scene, pos, has_key)) found.push_back(std::move(*pair));
  // The provider list is only a fallback: a single usable pair in the scene's own list is enough
  // to keep it out. If that list is empty as well, all built-in providers are tried.
  if (found.empty()) {
    std::vector<std::string> ids = settings.compare_providers;
    if (ids.empty()) {
      for (const auto& row : core::builtin_providers()) ids.emplace_back(row.id);
    }
    pos = 0;
    while (auto pair = next_provider_candidate(ids, pos, settings, has_key)) found.push_back(std::move(*pair));
  }

  std::vector<core::ModelRef> distinct;
  for (auto& pair : found) {
    // The cap applies before the limits, so a pair cut here does not move up when a kept one is
    // later dropped for its spend; the comparison then simply has fewer columns.
    if (distinct.size() == kMaxCompareColumns) break;
    bool seen = false;
    for (const auto& kept : distinct) seen = seen || kept == pair;
    if (!seen) distinct.push_back(std::move(pair));
  }

  std::vector<core::ModelRef> within;
  pos = 0;
  while (auto pair = next_candidate_within_limit(distinct, pos, settings.monthly_limits, spend)) {
    within.push_back(std::move(*pair));
  }
  // Every pair at its limit: the user asked for a comparison, so it runs all the same.
  return within.empty() ? distinct : within;
}

void compare_run(const AppHandle& app, std::string text, CancelFlag cancel, std::uint64_t run_id,
                 const RunLimits& limits) {
  AppState& state = app.state();
  // A copy taken under the lock, which is released at the end of this statement. The whole run
  // then works from one consistent set of settings, even if the user changes them meanwhile.
  const Settings settings = clone_settings(*expect_settings_lock(state.settings));
  // Shared ownership: each column's task holds its own reference, so the client lives as long as a
  // column uses it.
  const std::shared_ptr<core::HttpClient> client = state.http_client;
  const Spend spend = month_spend(app, settings);

  // Reads the key store on every call, so a provider listed with two models is looked up twice.
  auto has_key = [&app](std::string_view id) {
    auto key = stored_key(app, id);
    return key && !blank(*key);
  };
  const std::vector<core::ModelRef> pairs = compare_candidates(settings, has_key, spend);
  if (pairs.empty()) {
    emit_compare_notice(app, run_id, kNoComparePairNotice);
    return;
  }

  // Built once and copied into every task, so all the models answer the same request.
  Prompt prompt = build_compare_prompt(app, settings, text);

  CompareStartEvent start{run_id, text, prompt.target_name, {}};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const core::BuiltinProvider* row = core::find_builtin_provider(pairs[i].provider_id);
    start.cards.push_back(CompareStartCard{static_cast<std::uint32_t>(i), pairs[i].provider_id,
                                           row ? std::string(row->label) : pairs[i].provider_id,
                                           pairs[i].model});
  }
  // Sent before a column starts, so the cards are announced ahead of the deltas and errors that
  // refer to them by index.
  emit_compare_start(app, start);

  // Every column starts before any is awaited, so the slowest model delays no other.
  std::vector<std::future<void>> columns;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The position in pairs, equal to the index of the card sent above. It must not be renumbered
    // when a column is skipped, or later events would land on the wrong card.
    const auto index = static_cast<std::uint32_t>(i);
    const core::BuiltinProvider* row = core::find_builtin_provider(pairs[i].provider_id);
    if (row == nullptr) continue;  // its card stays empty
    std::string key = stored_key(app, row->id).value_or(std::string());
    auto base = base_url_for(settings, *row);
    // A bad base address ends this column alone, with an error on its card; the loop goes on to
    // the next pair.
    if (!base) {
      emit_compare_error(app, CompareErrorEvent{run_id, index, base.error().display()});
      continue;
    }
    // The task owns copies of the text, request and settings values, so it does not depend on this
    // function's locals. The initializers are positional and must follow the field order of
    // CompareColumnTask.
    CompareColumnTask task{app,           pairs[i].model,  std::move(key),     prompt.request,
                           std::string(row->id), text,     prompt.target_name, settings.style_id,
                           std::move(*base), prompt.source_lang, client,       row,
                           cancel,        run_id,          index,              limits};
    columns.push_back(app.pool().submit([task = std::move(task)]() mutable { run_compare_column(std::move(task)); }));
  }
  // Only the end of the run waits on them; their own events are already out.
  for (auto& column : columns) {
    try {
      // Waits for the column and rethrows whatever escaped it. That is swallowed, so one failed
      // column does not keep the loop from waiting for the rest.
      column.get();
    } catch (...) {
    }
  }
}

// The limits are captured by value, so the runner can be kept and called after this function has
// returned.
ModelRuns::CompareRunner compare_runner(RunLimits limits) {
  return [limits](const AppHandle& app, std::string text, CancelFlag cancel, std::uint64_t run_id) {
    compare_run(app, std::move(text), std::move(cancel), run_id, limits);
  };
}

}  // namespace kivo::desktop
