#pragma once
// The two fire-and-forget writers of the history store. Neither ever fails its caller: with no
// database open they do nothing, and a failed insert costs only that row and one diagnostic line.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/providers.hpp"
#include "kivo/desktop/history/records.hpp"
#include "kivo/desktop/history/store.hpp"
#include "kivo/platform/accessibility.hpp"

namespace kivo::desktop {

// The two settings that decide whether history rows are written, read under the settings lock.
struct HistorySwitches {
  bool history_enabled = true;
  bool privacy_mode = false;
};

// Adds one `usage` row for a model call, whatever the history settings say.
void record_usage(HistoryStore& store, std::string_view provider_id, std::string_view model,
                  const core::TokenUsage& tokens, std::optional<double> cost_usd,
                  const std::function<std::int64_t()>& clock = now_unix_seconds);

// Adds one `history` row unless history is off or privacy mode is on. `switches` reads the
// current settings (it takes and releases the settings lock itself); `focused_app_name` names the
// application that has focus at the time of the write, or none.
void record_history(HistoryStore& store, const std::function<HistorySwitches()>& switches,
                    const std::function<std::optional<std::string>()>& focused_app_name,
                    NewHistoryRecord record,
                    const std::function<std::int64_t()>& clock = now_unix_seconds);

// The same, with the focused application named through the accessibility layer.
void record_history(HistoryStore& store, const std::function<HistorySwitches()>& switches,
                    platform::Accessibility& ax, NewHistoryRecord record,
                    const std::function<std::int64_t()>& clock = now_unix_seconds);

}  // namespace kivo::desktop
