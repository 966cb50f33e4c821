#pragma once
// The JSON form of the history filter as the history page sends it: an object with the
// optional texts `query`, `sourceApp` and `model` (missing or null: absent; other keys
// ignored), or an array of exactly those three values in that order.

#include "kivo/desktop/history/records.hpp"
#include "kivo/json/record.hpp"

namespace kivo::desktop {

const json::Record<HistoryFilterDto>& json_form(json::Tag<HistoryFilterDto>);

}  // namespace kivo::desktop
