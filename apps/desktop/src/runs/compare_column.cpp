// One comparison column: its streamed call, its usage and history rows and its one final
// event.

#include <cstdio>
#include <exception>
#include <utility>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/history/writes.hpp"
#include "kivo/desktop/runs/compare.hpp"

namespace kivo::desktop {
namespace {

// Returns once the column's final event is out.
void stream_column(const CompareColumnTask& task, bool& ended) {
  const AppHandle& app = task.app;
  // The throw leaves ended false, so run_compare_column's catch turns it into this column's error
  // event.
  if (!task.http_client) throw FatalError("HTTP 客户端未建立");
  core::CompletionCall call{*task.provider, task.model, task.api_key, task.request, task.base_url};
  core::CallOptions options{task.cancel, task.limits.send_timeout, task.limits.transport};
  // Pieces go to the page from inside this call, each tagged with run id and index; only the final
  // result comes back here.
  auto outcome = core::stream_chat_completion(*task.http_client, call, options,
                                              on_compare_delta(app, task.run_id, task.index));
  if (!outcome) {
    // Set before the emit, so if sending itself throws, the catch in run_compare_column does not
    // send a second final event.
    ended = true;
    emit_compare_error(app, CompareErrorEvent{task.run_id, task.index, outcome.error().display()});
    return;
  }

  // Stays empty when the model has no known price; the usage row and the done event then carry no
  // cost, but both are still made.
  std::optional<double> cost;
  if (auto price = core::lookup_price(task.provider_id, task.model)) {
    cost = core::call_cost_usd(*price, outcome->usage.input_tokens, outcome->usage.output_tokens);
  }
  AppState& state = app.state();
  record_usage(state.store, task.provider_id, task.model, outcome->usage, cost);
  // A truncated answer still counts as usage, since its tokens were spent, but is not kept in
  // history.
  if (!outcome->truncated) {
    NewHistoryRecord record{task.text,
                            outcome->text,
                            task.source_lang,
                            task.target_lang,
                            task.provider_id,
                            task.model,
                            task.style_id,
                            std::string(kCompareScene),
                            outcome->usage.input_tokens,
                            outcome->usage.output_tokens,
                            outcome->usage.estimated,
                            cost};
    // The lock lives only inside this callable: it copies the two switches out and releases the
    // settings before record_history goes on with them.
    auto switches = [&state] {
      auto live = expect_settings_lock(state.settings);
      return HistorySwitches{live->history_enabled, live->privacy_mode};
    };
    record_history(state.store, switches, app.desktop().accessibility, std::move(record));
  }
  // Comes after the storage steps, so an exception from either of them still ends the column with
  // an error event.
  ended = true;
  emit_compare_done(app, CompareDoneEvent{task.run_id, task.index, task.model, outcome->total_ms,
                                          outcome->first_token_ms, outcome->usage.input_tokens,
                                          outcome->usage.output_tokens, outcome->usage.estimated, cost,
                                          outcome->truncated});
}

}  // namespace

void run_compare_column(CompareColumnTask task) {
  bool ended = false;
  try {
    stream_column(task, ended);
  } catch (const std::exception& e) {
    // A broken invariant below (a failing library, a missing client) ends this column only,
    // and its card still hears that it is over.
    std::fprintf(stderr, "kivo: %s\n", e.what());
    if (!ended) emit_compare_error(task.app, CompareErrorEvent{task.run_id, task.index, e.what()});
  }
}

}  // namespace kivo::desktop
