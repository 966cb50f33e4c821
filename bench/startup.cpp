// The real kivo binary: from exec to the end of set-up on a warm machine, and the memory that
// kivo and its web processes hold while idle with the three kept windows. Needs the X display
// of scripts/test.sh; each run has a private home and runtime folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kivo_process.hpp"

namespace {

using namespace kivo::test_support;

bool can_run(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("DISPLAY is not set (scripts/test.sh starts an X server)");
  return false;
}

// A returning user: the guide is finished, so nothing but the kept windows opens.
void returning_user(const Sandbox& box) {
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
}

void BM_StartToReady(benchmark::State& state) {
  if (!can_run(state)) return;
  Sandbox box;
  returning_user(box);
  {
    Kivo warm_up(box, "warm-up");  // binary, libraries and the database on disk are warm now
    if (!warm_up.wait_ready()) return state.SkipWithError("kivo did not start");
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    Kivo kivo(box, "run");
    if (!kivo.wait_ready()) return state.SkipWithError("kivo did not start");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdleMemory(benchmark::State& state) {
  if (!can_run(state)) return;
  Sandbox box;
  returning_user(box);
  long pss_kb = 0;
  for (auto _ : state) {
    Kivo kivo(box, "idle");
    if (!kivo.wait_ready()) return state.SkipWithError("kivo did not start");
    // The three pages load and settle.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    pss_kb = tree_pss_kb(kivo.pid());
  }
  state.counters["pss_MB"] = static_cast<double>(pss_kb) / 1024.0;
}
BENCHMARK(BM_IdleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
