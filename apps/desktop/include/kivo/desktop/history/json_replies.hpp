#pragma once
// The compact JSON forms of the history store's records, keys in the records' field order.

#include <string>
#include <vector>

#include "kivo/desktop/history/records.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {

void write_history_row(json::Writer& w, const HistoryRow& row);
void write_favorite_row(json::Writer& w, const FavoriteRow& row);
// A usage aggregate keyed by local day: {"day": ..., "count": ..., ...}.
void write_usage_day_row(json::Writer& w, const UsageGroupRow& row);
// A usage aggregate keyed by provider: {"providerId": ..., "count": ..., ...}.
void write_usage_provider_row(json::Writer& w, const UsageGroupRow& row);
void write_usage_totals(json::Writer& w, const UsageTotals& totals);

// A JSON array of records written by `write_one`.
template <typename T, typename F>
std::string write_list(const std::vector<T>& items, F write_one) {
  json::Writer w(json::Layout::compact);
  w.begin_array();
  for (const T& item : items) write_one(w, item);
  w.end_array();
  return w.take();
}

}  // namespace kivo::desktop
