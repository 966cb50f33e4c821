// The monthly spending limit of a candidate: this month's spend (read once per run), the
// notice of a provider at its limit and, with "failover", the provider that answers instead.

#include "runs/run_spending.hpp"

#include <utility>
#include <vector>

#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/history/queries.hpp"
#include "kivo/platform/secrets.hpp"

namespace kivo::desktop {
namespace {

// Per-provider totals since the start of the local month; none without a database or when a
// query fails (the run then goes on as if no limit were set).
std::optional<std::map<std::string, double>> read_month_spend(HistoryStore& store) {
  return store.locked([](SqliteConnection* conn) -> std::optional<std::map<std::string, double>> {
    if (conn == nullptr) return std::nullopt;
    auto since = month_start_timestamp(*conn, now_unix_seconds());
    if (!since) return std::nullopt;
    auto rows = usage_by_provider(*conn, *since);
    if (!rows) return std::nullopt;
    std::map<std::string, double> spend;
    for (const auto& row : *rows) spend[row.key] = row.cost_usd;
    return spend;
  });
}

double spent(const std::map<std::string, double>& by_provider, std::string_view id) {
  auto it = by_provider.find(std::string(id));
  return it == by_provider.end() ? 0.0 : it->second;
}

// A non-blank stored key; a keyring failure counts as none.
std::optional<std::string> stored_key(platform::SecretStore& secrets, std::string_view id) {
  auto key = platform::read_api_key(secrets, id);
  if (!key || !*key || core::trim(**key).empty()) return std::nullopt;
  return **key;
}

}  // namespace

std::optional<LimitChoice> check_candidate_limit(const AppHandle& app, TranslationRun& run,
                                                 std::string_view provider_id) {
  const auto& limits = run.settings.monthly_limits;
  auto limit = core::monthly_limit_for(limits, provider_id);
  if (!limit) return std::nullopt;
  if (!run.spend.read) {
    run.spend.read = true;
    run.spend.by_provider = read_month_spend(app.state().store);
  }
  if (!run.spend.by_provider) return std::nullopt;
  const auto& by_provider = *run.spend.by_provider;

  std::vector<core::LimitCandidate> entries{{std::string(provider_id), limit, spent(by_provider, provider_id)}};
  if (entries.front().spent_usd < *limit) return std::nullopt;

  const bool failover = run.settings.limit_action == LimitAction::Failover;
  std::vector<std::pair<std::string, std::string>> keys;  // provider id, its key
  if (failover) {
    for (const auto& row : core::builtin_providers()) {
      if (row.id == provider_id || row.default_model.empty()) continue;
      auto key = stored_key(app.desktop().secrets, row.id);
      if (!key) continue;
      entries.push_back({std::string(row.id), core::monthly_limit_for(limits, row.id), spent(by_provider, row.id)});
      keys.emplace_back(std::string(row.id), std::move(*key));
    }
  }
  auto hit = core::check_monthly_limit(entries, provider_id, failover);
  if (!hit) return std::nullopt;

  LimitChoice choice;
  if (hit->fallback_provider) {
    for (auto& [id, key] : keys) {
      if (id == *hit->fallback_provider) {
        choice.alternative = core::find_builtin_provider(id);
        choice.alternative_key = std::move(key);
      }
    }
  }
  std::optional<std::string_view> used;
  if (choice.alternative) used = choice.alternative->id;
  choice.notice = core::spending_limit_notice(*hit, used);
  return choice;
}

}  // namespace kivo::desktop
