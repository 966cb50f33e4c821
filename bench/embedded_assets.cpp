// Time to serve one embedded module: the perfect-hash lookup plus a full
// brotli decode into a fresh buffer, as the shell does for every request.
#include <benchmark/benchmark.h>

#include <string_view>
#include <string>

#include "kivo/desktop/config/embedded_assets.hpp"

namespace {

using kivo::desktop::embedded_assets;

// The largest module of the given kind: "page" entries or any script.
std::string largest_module(bool pages_only) {
  static const std::string_view kPages[] = {"panel", "quick", "compose", "compare",
                                            "settings", "history", "onboarding"};
  // The 12 covers the dash, the 8-character tag and ".js", so a "panel" module is 8 + 5 + 12 = 25
  // characters long. The length test comes first and keeps the index of the dash in range.
  const auto is_page = [](std::string_view path) {
    for (std::string_view page : kPages) {
      // "/assets/<page>-<8-character tag>.js"
      if (path.size() == 8 + page.size() + 12 && path.starts_with("/assets/") &&
          path.substr(8, page.size()) == page && path[8 + page.size()] == '-') {
        return true;
      }
    }
    return false;
  };
  const auto assets = embedded_assets();
  std::string best;
  std::size_t best_size = 0;
  for (const auto& row : assets.iterate()) {
    const std::string path(row.path);
    // Filtering comes before get(), so a module that is passed over costs no decode.
    if (!path.ends_with(".js") || (pages_only && !is_page(path))) continue;
    // Modules are ranked by decoded size, not by the compressed size they are stored in. On a tie
    // the earlier one stays.
    const std::size_t size = assets.get(path)->bytes.size();
    if (size > best_size) {
      best = path;
      best_size = size;
    }
  }
  return best;
}

// The module is chosen before the loop, so the decodes made while searching are not timed.
void serve(benchmark::State& state, bool pages_only) {
  const auto assets = embedded_assets();
  const std::string path = largest_module(pages_only);
  // find() gives the stored row without decoding it; its data size is the compressed figure in the
  // label.
  const auto* row = assets.find(path);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto asset = assets.get(path);
    bytes = asset->bytes.size();
    benchmark::DoNotOptimize(asset);
  }
  state.SetLabel(path + " (" + std::to_string(row->data.size()) + " -> " + std::to_string(bytes) +
                 " bytes)");
  // Throughput counts decoded bytes, not compressed ones.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ServeLargestPageModule(benchmark::State& state) { serve(state, true); }
void BM_ServeLargestModule(benchmark::State& state) { serve(state, false); }

// Times the lookup alone, as find() decodes nothing even on a hit.
void BM_LookupMiss(benchmark::State& state) {
  const auto assets = embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(assets.find("/assets/missing-00000000.js"));
}

BENCHMARK(BM_ServeLargestPageModule)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeLargestModule)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupMiss);

}  // namespace
