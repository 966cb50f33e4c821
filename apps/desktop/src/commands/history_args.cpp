// The history filter's JSON form.
#include "kivo/desktop/commands/history_args.hpp"

namespace kivo::desktop {

// Describes the history filter's JSON shape once, as three named fields that are each marked
// required_in_array. The form is built on first use, which C++ guards against concurrent callers,
// and later calls share it.
const json::Record<HistoryFilterDto>& json_form(json::Tag<HistoryFilterDto>) {
  static const auto form = json::Record<HistoryFilterDto>("HistoryFilterDto")
                               .field("query", &HistoryFilterDto::query)
                               .required_in_array()
                               .field("sourceApp", &HistoryFilterDto::source_app)
                               .required_in_array()
                               .field("model", &HistoryFilterDto::model)
                               .required_in_array();
  return form;
}

}  // namespace kivo::desktop
