// Native cost of one event on its way to the pages: the payload serialised on
// the emitting thread, queued, routed on the main thread to the listening
// windows and written into their batches (the web view's own delivery is
// measured end to end by tests/shell_e2e).
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "kivo/desktop/shell/event_hub.hpp"

namespace {

using kivo::desktop::EventHub;
using kivo::desktop::EventTarget;

void BM_EmitToOneWindow(benchmark::State& state) {
  std::vector<std::function<void()>> posted;
  std::size_t bytes = 0;
  EventHub hub([&](std::function<void()> fn) { posted.push_back(std::move(fn)); },
               [&](const std::string&, std::string batch) { bytes += batch.size(); });
  for (const char* w : {"panel", "compose", "compare"}) hub.add_window(w);
  hub.listen("panel", "translate://delta", {EventTarget::Kind::WebviewWindow, "panel"}, 1);
  hub.listen("compose", "translate://delta", {EventTarget::Kind::WebviewWindow, "compose"}, 1);
  hub.listen("compare", "settings://theme", {EventTarget::Kind::Any, ""}, 1);
  const auto per_turn = state.range(0);
  const nlohmann::json payload = {{"requestId", "r-17"}, {"text", "一段流式翻译的片段 a streamed piece"}, {"back", false}};
  for (auto _ : state) {
    for (int64_t i = 0; i < per_turn; ++i) hub.emit_to("panel", "translate://delta", payload);
    for (auto& fn : posted) fn();
    posted.clear();
  }
  state.SetItemsProcessed(state.iterations() * per_turn);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_EmitToOneWindow)->Arg(1)->Arg(64);

}  // namespace
