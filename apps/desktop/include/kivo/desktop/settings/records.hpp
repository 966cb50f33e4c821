#pragma once
// The records kept besides the settings: the glossaries file, the comparison-pick tally, the
// configuration bundle, and the two rows that only replies carry (a pick count, a provider).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/core/glossary.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/identity.hpp"

namespace kivo::desktop {

using core::Glossary;
using core::GlossaryEntry;

// The record of glossaries.json and of the bundle's glossaries: the lists in the user's order.
struct Glossaries {
  std::vector<Glossary> lists;

  friend bool operator==(const Glossaries&, const Glossaries&) = default;
};

// The record of stats.json: how often each "{providerId}:{model}" was picked in the comparison
// window. The map keeps its keys in byte order, which is also the written order.
struct Stats {
  std::map<std::string, std::uint32_t> compare_picks;

  friend bool operator==(const Stats&, const Stats&) = default;
};

// The configuration export file (kivo-config.json).
inline constexpr std::uint32_t kBundleVersion = 1;
inline constexpr std::string_view kAppVersion = kivo::kVersion;

struct Bundle {
  std::uint32_t version = kBundleVersion;
  std::string app_version;
  Settings settings;
  Glossaries glossaries;

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

// One row of the comparison-pick tally as the pages receive it.
struct ComparePickCount {
  std::string provider_id;
  std::string model;
  std::uint32_t count = 0;

  friend bool operator==(const ComparePickCount&, const ComparePickCount&) = default;
};

// One catalogue row as the pages see it.
struct ProviderInfo {
  std::string id;
  std::string label;
  std::string default_model;
  std::vector<std::string> suggested_models;
  std::string keys_url;
  bool requires_key = true;
  bool requires_base_url = false;
  bool local = false;

  friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

ProviderInfo provider_info(const core::BuiltinProvider& row);

// The provider id and model of a pick key: split at the first colon (later colons stay in the
// model); none when there is no colon or either side is empty.
std::optional<std::pair<std::string, std::string>> split_stats_key(std::string_view key);

// The tally rows for the replies: most picks first, equal counts by key in byte order; keys that
// do not split are left out (they stay in the tally). The caller holds the stats lock while this
// runs, so the copy it builds is consistent.
std::vector<ComparePickCount> compare_picks_snapshot(const Stats& stats);

}  // namespace kivo::desktop
