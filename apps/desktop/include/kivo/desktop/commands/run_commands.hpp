#pragma once
// The pages' commands that start, steer and stop translations and comparisons, the quick
// panel's pause switch and status, and the comparison preference tally. None translates: each
// checks its arguments and hands a job to the runs, which answer the calling window through the
// "translate://" and "compare://" events.

#include <cstdio>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {

class AppState;

inline constexpr std::string_view kNoTextToTranslate = "没有可翻译的文本";
inline constexpr std::string_view kBackSourceUndetected = "无法判断原文语言，回译不可用";
// How many history rows the quick panel lists.
inline constexpr std::uint32_t kQuickRecentRows = 5;
inline constexpr std::size_t kPreviewChars = 60;

// One line of a text for the quick panel: trimmed, each line feed a space, at most 60
// characters (59 and "…" when longer).
std::string preview_line(std::string_view text);

// {"paused","providerLabel","model","recent":[{"id","source","translation","model",
// "fullTranslation"}...]}: the five newest history rows, none when the database is closed or the
// query fails.
std::string quick_state_json(AppState& state);

// Counts one pick of the model in the tally and writes stats.json whole, holding the stats
// lock across both; a failed write prints "kivo: 对比偏好写盘失败：{}" to `diagnostics` and the
// count stays in memory. The reply is the tally's rows, or "未知供应商：{}" for an id outside the
// catalogue (nothing counted).
Reply record_compare_pick(AppState& state, std::string_view provider_id, std::string_view model,
                          std::FILE* diagnostics = stderr);

}  // namespace kivo::desktop
