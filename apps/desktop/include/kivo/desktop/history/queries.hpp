#pragma once
// Store operations over one connection. They take no lock: callers hold the store lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/history/history_error.hpp"
#include "kivo/desktop/history/records.hpp"
#include "kivo/desktop/history/sqlite.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// The most rows one page of history or favourites holds.
inline constexpr std::uint32_t kMaxPageRows = 500;

// Escapes a search text for LIKE ... ESCAPE '\': the backslash, "%" and "_" match themselves.
std::string escape_like(std::string_view text);

// Rows matching the filter, highest id first. The text search is trimmed and matches either text
// column; an application or model filter must equal the row's value exactly. A limit above
// kMaxPageRows is clamped.
Result<std::vector<HistoryRow>, HistoryError> search_history(SqliteConnection& conn,
                                                             const HistoryFilterDto& filter,
                                                             std::uint32_t limit,
                                                             std::uint32_t offset);

struct HistoryFacets {
  std::vector<std::string> apps;    // distinct non-empty source applications, byte order
  std::vector<std::string> models;  // distinct non-empty models, byte order
};
Result<HistoryFacets, HistoryError> history_facet_lists(SqliteConnection& conn);
// Deletes one history row; true when it existed.
Result<bool, HistoryError> delete_history_row(SqliteConnection& conn, std::int64_t id);
// Deletes every history row (favourites and usage stay); returns how many.
Result<std::int64_t, HistoryError> clear_history(SqliteConnection& conn);

// Favourites, highest id first; a limit above kMaxPageRows is clamped.
Result<std::vector<FavoriteRow>, HistoryError> list_favorites(SqliteConnection& conn,
                                                              std::uint32_t limit,
                                                              std::uint32_t offset);
// Deletes one favourite; true when it existed.
Result<bool, HistoryError> delete_favorite(SqliteConnection& conn, std::int64_t id);
// Adds a favourite unless one of the same kind and text exists; returns the row's id either way.
Result<std::int64_t, HistoryError> add_favorite(SqliteConnection& conn, const NewFavorite& fav);
// Whether a favourite of any kind has exactly this text.
Result<bool, HistoryError> is_favorite(SqliteConnection& conn, std::string_view text);
// Deletes the favourites of every kind with exactly this text; returns how many.
Result<std::int64_t, HistoryError> remove_favorite_by_text(SqliteConnection& conn,
                                                           std::string_view text);

// Unix seconds of 00:00 local time on the first day of the month that `now` falls in, by the
// time zone in force when it runs.
Result<std::int64_t, HistoryError> month_start_timestamp(SqliteConnection& conn, std::int64_t now);
// Usage since `since`, one row per provider id, ordered by id.
Result<std::vector<UsageGroupRow>, HistoryError> usage_by_provider(SqliteConnection& conn,
                                                                   std::int64_t since);

// Usage since `since`, one row per local calendar day ("YYYY-MM-DD"), newest day first.
Result<std::vector<UsageGroupRow>, HistoryError> usage_by_day(SqliteConnection& conn,
                                                              std::int64_t since);
// Usage totals since `since`.
Result<UsageTotals, HistoryError> usage_totals(SqliteConnection& conn, std::int64_t since);

}  // namespace kivo::desktop
