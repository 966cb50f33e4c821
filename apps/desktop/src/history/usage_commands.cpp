/*
 * Answers the usage requests by running the queries on the store's connection and writing the rows
 * or totals as JSON text. The daily list covers a sliding span of days, while the summary and the
 * spend per provider both start at the local month. A query error leaves the callback at once and
 * goes back through with_history_store.
 */
#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/history/json_replies.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {

HistoryReply usage_daily(HistoryStore& store, const UsageDailyArgs& args, const UnixClock& clock) {
  const std::int64_t now = clock();  // read before the store lock is taken
  std::uint32_t days = args.days;
  // The span is kept within 1 to 365 days: 0 becomes 1 and 1000 becomes 365.
  if (days == 0) days = 1;
  if (days > 365) days = 365;
  // The span counts back in seconds, not from midnight. With days = 1 at 15:00 it starts at 15:00
  // the day before, so two local dates can come back, the older one only in part.
  const std::int64_t since = now - static_cast<std::int64_t>(days) * 86400;
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              auto rows = usage_by_day(conn, since);
                              if (!rows) return unexpected(rows.error());
                              return write_list(*rows, write_usage_day_row);
                            });
}

HistoryReply usage_summary(HistoryStore& store, const UnixClock& clock) {
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              // The month start is itself a query, so it has to run in here, where
                              // the connection is available.
                              auto since = month_start_timestamp(conn, clock());
                              if (!since) return unexpected(since.error());
                              auto totals = usage_totals(conn, *since);
                              if (!totals) return unexpected(totals.error());
                              json::Writer w(json::Layout::compact);
                              write_usage_totals(w, *totals);
                              return w.take();
                            });
}

HistoryReply monthly_spend(HistoryStore& store, const UnixClock& clock) {
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              auto since = month_start_timestamp(conn, clock());
                              if (!since) return unexpected(since.error());
                              auto rows = usage_by_provider(conn, *since);
                              if (!rows) return unexpected(rows.error());
                              return write_list(*rows, write_usage_provider_row);
                            });
}

}  // namespace kivo::desktop
