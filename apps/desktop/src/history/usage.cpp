/*
 * Runs the aggregate queries over the usage table, from a given Unix time on, as one total or as
 * groups by provider or by local day. Total and groups share one SQL fragment, so the column
 * numbers read from each result depend on its order. SQLite also computes the start of the local
 * month, which callers can pass on as the lower bound. A failed prepare, bind, step or column read
 * ends the call with its error, and no partial result is returned.
 */
#include <string>
#include <string_view>

#include "history/row_read.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {

// SQLite shifts the time to local, cuts it to the first of the month, then shifts back to UTC. At
// UTC+8, any moment of local March gives March 1 00:00 local, which is 16:00 UTC on the last day
// of February.
Result<std::int64_t, HistoryError> month_start_timestamp(SqliteConnection& conn, std::int64_t now) {
  auto st = conn.prepare(
      "SELECT CAST(strftime('%s', datetime(?1, 'unixepoch', 'localtime', 'start of month', "
      "'utc')) AS INTEGER)");
  if (!st) return unexpected(st.error());
  if (auto r = st->bind(1, now); !r) return unexpected(r.error());
  auto row = st->step();
  if (!row) return unexpected(row.error());
  if (!*row) return unexpected(HistoryError(SqliteFailure{101, "Query returned no rows"}));
  return row_read::i64(*st, 0);
}

namespace {

// The sums every usage summary reports, in UsageTotals order: rows, input and output tokens,
// the priced cost, and the rows without a price.
constexpr std::string_view kUsageSums =
    "COUNT(*), COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COALESCE(SUM(cost_usd), 0.0), COALESCE(SUM(CASE WHEN cost_usd IS NULL THEN 1 ELSE 0 END), 0) "
    "FROM usage WHERE created_at >= ?1";

// The usage sums per value of `key`, in the order `order` gives.
Result<std::vector<UsageGroupRow>, HistoryError> grouped_usage(SqliteConnection& conn,
                                                               std::string_view key,
                                                               std::string_view order,
                                                               std::int64_t since) {
  // Key and order become part of the SQL text, since a bound parameter cannot stand for an
  // expression or a sort direction. Callers must pass fixed fragments, as the two below do.
  std::string sql = "SELECT ";
  sql.append(key).append(", ").append(kUsageSums).append(" GROUP BY 1 ORDER BY 1 ").append(order);
  auto st = conn.prepare(sql);
  if (!st) return unexpected(st.error());
  if (auto r = st->bind(1, since); !r) return unexpected(r.error());
  std::vector<UsageGroupRow> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return unexpected(HistoryError(step.error()));
    if (!*step) break;
    row_read::Columns c(*st);
    // The key takes column 0, so each sum sits one column later than in usage_totals.
    UsageGroupRow g{c.text(0), c.u32(1), c.u32(2), c.u32(3), c.f64(4), c.u32(5)};
    if (c.error()) return unexpected(*c.error());
    rows.push_back(std::move(g));
  }
  return rows;
}

}  // namespace

Result<std::vector<UsageGroupRow>, HistoryError> usage_by_provider(SqliteConnection& conn,
                                                                   std::int64_t since) {
  return grouped_usage(conn, "provider_id", "ASC", since);
}

Result<std::vector<UsageGroupRow>, HistoryError> usage_by_day(SqliteConnection& conn,
                                                              std::int64_t since) {
  return grouped_usage(conn, "date(created_at, 'unixepoch', 'localtime')", "DESC", since);
}

// Without GROUP BY the aggregates yield one row even when no usage matches, and COALESCE turns its
// NULL sums into zeros.
Result<UsageTotals, HistoryError> usage_totals(SqliteConnection& conn, std::int64_t since) {
  auto st = conn.prepare("SELECT " + std::string(kUsageSums));
  if (!st) return unexpected(st.error());
  if (auto r = st->bind(1, since); !r) return unexpected(r.error());
  auto step = st->step();
  if (!step) return unexpected(HistoryError(step.error()));
  if (!*step) return unexpected(HistoryError(SqliteFailure{101, "Query returned no rows"}));
  row_read::Columns c(*st);
  UsageTotals t{c.u32(0), c.u32(1), c.u32(2), c.f64(3), c.u32(4)};
  if (c.error()) return unexpected(*c.error());
  return t;
}

}  // namespace kivo::desktop
