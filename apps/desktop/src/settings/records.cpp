/*
 * Reshapes stored and built-in data into plain records: a provider row becomes a record that owns
 * its strings, and the pick counts become a ranked list. The ranking takes its keys apart with
 * split_stats_key and leaves out those that do not split.
 */
#include "kivo/desktop/settings/records.hpp"

#include <algorithm>

namespace kivo::desktop {

ProviderInfo provider_info(const core::BuiltinProvider& row) {
  ProviderInfo info;
  info.id = std::string(row.id);
  info.label = std::string(row.label);
  info.default_model = std::string(row.default_model);
  for (std::string_view m : row.suggested_models) info.suggested_models.emplace_back(m);
  info.keys_url = std::string(row.keys_url);
  info.requires_key = core::requires_key(row.key_policy);
  info.requires_base_url = core::requires_base_url(row.key_policy);
  info.local = core::is_local(row.key_policy);
  return info;
}

// Cuts at the first colon, so a model name may hold more of them: "p:m:1" gives "p" and "m:1". A
// key without a colon, or with an empty side, gives nullopt.
std::optional<std::pair<std::string, std::string>> split_stats_key(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view provider = key.substr(0, colon);
  std::string_view model = key.substr(colon + 1);
  if (provider.empty() || model.empty()) return std::nullopt;
  return std::pair{std::string(provider), std::string(model)};
}

// The pairs hold views into stats during the sort, while the rows own copies, so the result may
// outlive stats.
std::vector<ComparePickCount> compare_picks_snapshot(const Stats& stats) {
  // The map iterates in key byte order, so a stable sort by count alone leaves equal counts in
  // ascending key order.
  std::vector<std::pair<std::string_view, std::uint32_t>> pairs(stats.compare_picks.begin(),
                                                                stats.compare_picks.end());
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<ComparePickCount> rows;
  rows.reserve(pairs.size());
  for (const auto& [key, count] : pairs) {
    if (auto split = split_stats_key(key)) {
      rows.push_back({std::move(split->first), std::move(split->second), count});
    }
  }
  return rows;
}

}  // namespace kivo::desktop
