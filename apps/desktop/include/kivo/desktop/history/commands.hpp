#pragma once
// The page commands over history, favourites and usage. Each answers either its compact JSON
// reply or the error text the page shows; every one runs inside with_history_store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/history/records.hpp"
#include "kivo/desktop/history/store.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// Compact JSON on success, the error text on failure.
using HistoryReply = Result<std::string, std::string>;

struct HistoryQueryArgs {
  std::optional<HistoryFilterDto> filter;  // missing or null: no filter
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
};
struct HistoryDeleteArgs {
  std::int64_t id = 0;
};
struct FavoritesListArgs {
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
};
struct FavoriteToggleArgs {
  std::string text;
  std::optional<std::string> translation;
};
struct FavoriteRemoveArgs {
  std::int64_t id = 0;
};
struct FavoritesStatusArgs {
  std::vector<std::string> texts;
};
struct UsageDailyArgs {
  std::uint32_t days = 0;
};

// Where a command reads "now" (Unix seconds); tests pin it.
using UnixClock = std::function<std::int64_t()>;

HistoryReply history_query(HistoryStore& store, const HistoryQueryArgs& args);
HistoryReply history_facets(HistoryStore& store);
HistoryReply history_delete(HistoryStore& store, const HistoryDeleteArgs& args);
HistoryReply history_clear(HistoryStore& store);

HistoryReply favorites_list(HistoryStore& store, const FavoritesListArgs& args);
// A new favourite is a "word" when the core's word test says so, else a "sentence".
HistoryReply favorite_toggle(HistoryStore& store, const FavoriteToggleArgs& args,
                             const UnixClock& clock = now_unix_seconds);
HistoryReply favorite_remove(HistoryStore& store, const FavoriteRemoveArgs& args);
HistoryReply favorites_status(HistoryStore& store, const FavoritesStatusArgs& args);

HistoryReply usage_daily(HistoryStore& store, const UsageDailyArgs& args,
                         const UnixClock& clock = now_unix_seconds);
HistoryReply usage_summary(HistoryStore& store, const UnixClock& clock = now_unix_seconds);
HistoryReply monthly_spend(HistoryStore& store, const UnixClock& clock = now_unix_seconds);

}  // namespace kivo::desktop
