// What a translation run adds before the first streamed piece reaches the pages: from
// start_translation (request registered, task handed to the pool) to the first
// "translate://delta" at the event sink. The fake provider on loopback sends its first piece
// at once, and a monthly limit is set, so the run reads this month's spend from a real
// history.db. The recording shell stands in for the pages. Reported per iteration: the median
// and the 99th percentile in milliseconds.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/history/writes.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"

namespace {

using namespace kivo::desktop;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

void BM_StartToFirstDelta(benchmark::State& state) {
  char tmpl[] = "/tmp/kivo-bench-run-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = tmpl;
  kivo::fake::FakeProvider server;
  kivo::fake::StreamScript script;
  script.pieces = {"第一片", "第二片"};
  server.set_default(kivo::fake::stream_reply(script));

  Settings settings = default_settings();
  settings.provider_base_urls["openai"] = server.url("/v1");
  settings.monthly_limits = {{"openai", 1000.0}};
  auto client = kivo::core::HttpClient::build(kivo::core::ProxyChoice::no_proxy());
  if (!client) {
    state.SkipWithError("no HTTP client");
    return;
  }
  {
    testing::TestApp app(dir, settings, testing::TestAppParts{*client, true, std::make_shared<ModelRuns>()});
    app.secrets.items[{"app.kivo.desktop", "openai"}] = "sk-bench";
    record_usage(app.state->store, "openai", "gpt-4o-mini", kivo::core::TokenUsage{100, 50, false}, 0.01);
    std::vector<double> ms;
    const auto job = new_translation_job("Benchmark sentence, long enough to be no word.", TranslationMode::Selection);
    for (auto _ : state) {
      app.shell->clear_records();
      const auto start = Clock::now();
      start_translation(app.handle, job);
      // The first delta is seen the moment it is recorded; then the run is let finish.
      while (app.shell->events_named("translate://delta").empty()) {
        if (!app.shell->events_named("translate://error").empty()) break;
        std::this_thread::yield();
      }
      const auto first = Clock::now();
      app.pool->wait_idle();
      if (app.shell->events_named("translate://done").empty()) {
        state.SkipWithError("the run did not finish with done");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(first - start).count());
    }
    app.pool->wait_idle();
    if (!ms.empty()) {
      state.counters["median_ms"] = percentile(ms, 0.5);
      state.counters["p99_ms"] = percentile(ms, 0.99);
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartToFirstDelta)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
