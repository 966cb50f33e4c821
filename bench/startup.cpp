// The real kivo binary: from exec to the end of set-up, cold (a new home: no database, no web
// caches) and warm, and, while idle with the three kept windows, the memory that kivo and its
// web processes hold and how often kivo's threads wake up. Needs the X display of
// scripts/test.sh; each run has a private home and runtime folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivo_process.hpp"
#include "not_run.hpp"
#include "process_memory.hpp"
#include "status_tray.hpp"

namespace {

using namespace kivo::test_support;

bool can_run(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  kivo::bench::not_run(state, "DISPLAY is not set (scripts/test.sh starts an X server)");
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

// The first start in a new home: the database is created and the web processes find no caches.
void BM_StartToReadyCold(benchmark::State& state) {
  if (!can_run(state)) return;
  for (auto _ : state) {
    Sandbox box;
    returning_user(box);
    const auto start = Clock::now();
    Kivo kivo(box, "cold");
    if (!kivo.wait_ready()) return state.SkipWithError("kivo did not start");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartToReadyCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// From exec to the status item registered with the desktop's tray host (the three kept windows
// are built before it), warm (`cold` false: the same home again) and cold (a new home each time).
void BM_StartToTrayReady(benchmark::State& state, bool cold) {
  if (!can_run(state)) return;
  std::optional<Sandbox> box;
  for (auto _ : state) {
    if (cold || !box) {
      box.emplace();
      returning_user(*box);
      if (!cold) Kivo(*box, "warm-up").wait_ready();
    }
    StatusWatcher tray;
    const auto start = Clock::now();
    Kivo kivo(*box, "tray");
    if (!tray.wait_for_item(std::chrono::seconds(30))) return state.SkipWithError("no status item registered");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK_CAPTURE(BM_StartToTrayReady, warm, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_StartToTrayReady, cold, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Whether /proc/<pid> is a process still running: an ended child that is not collected yet
// stays there as a zombie, with no memory and no threads left to read.
bool running(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// What makes an idle reading of kivo (`pid`, with `processes` read from its tree) worthless:
// the program ended, nothing was read, or its pages have no web process; "" when it is sound.
std::string idle_program_wrong(pid_t pid, const std::vector<kivo::bench::ProcessMemory>& processes) {
  if (!running(pid)) return "kivo ended while idle";
  long pss_kb = 0;
  bool web = false;
  for (const auto& p : processes) {
    pss_kb += p.pss_kb;
    web = web || kivo::bench::role_of(p.name) == "web";
  }
  if (pss_kb == 0) return "no memory read from kivo's processes";
  if (!web) return "no web process runs under kivo";
  return "";
}

// PSS counts the pages of shared libraries and fonts in shares, and a share grows as fewer
// other processes map the same file: the same kivo reads higher on a quiet machine than beside
// other WebKit programs. Its anonymous part (heaps, JavaScript, buffers) is the tree's own and
// does not move with what else runs; the split by process and kind says which is which.
void BM_IdleMemory(benchmark::State& state) {
  if (!can_run(state)) return;
  Sandbox box;
  returning_user(box);
  std::vector<kivo::bench::ProcessMemory> processes;
  for (auto _ : state) {
    Kivo kivo(box, "idle");
    if (!kivo.wait_ready()) return state.SkipWithError("kivo did not start");
    // The three pages load and settle.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    processes.clear();
    for (pid_t pid : process_tree(kivo.pid())) processes.push_back(kivo::bench::process_memory(pid));
    if (const std::string wrong = idle_program_wrong(kivo.pid(), processes); !wrong.empty())
      return state.SkipWithError(wrong.c_str());
  }
  kivo::bench::report_memory(state, processes);
}
BENCHMARK(BM_IdleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The context switches of each thread of one process (by thread id and name): each is a
// wake-up of that thread.
std::map<std::string, long> context_switches(pid_t pid) {
  std::map<std::string, long> by_thread;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    long& count = by_thread[task.path().filename().string() + " " + name];
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        count += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return by_thread;
}

// Wake-ups per second of kivo's own process (its threads, not the web processes) with no work:
// no key pressed, no request, the pages loaded and settled.
void BM_IdleWakeups(benchmark::State& state) {
  if (!can_run(state)) return;
  Sandbox box;
  returning_user(box);
  double per_second = 0;
  for (auto _ : state) {
    Kivo kivo(box, "idle");
    if (!kivo.wait_ready()) return state.SkipWithError("kivo did not start");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const auto before = context_switches(kivo.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const auto after = context_switches(kivo.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counted over a living program with its pages: an ended one has no threads to count.
    std::vector<kivo::bench::ProcessMemory> processes;
    for (pid_t pid : process_tree(kivo.pid())) processes.push_back(kivo::bench::process_memory(pid));
    if (const std::string wrong = idle_program_wrong(kivo.pid(), processes); !wrong.empty())
      return state.SkipWithError(wrong.c_str());
    per_second = 0;
    for (const auto& [thread, count] : after) {
      auto was = before.find(thread);
      const double rate = static_cast<double>(count - (was == before.end() ? 0 : was->second)) / seconds;
      per_second += rate;
      // Which of kivo's threads wake, for a person reading the run.
      if (rate > 0) std::fprintf(stderr, "idle wake-ups of thread %s: %.1f/s\n", thread.c_str(), rate);
    }
  }
  state.counters["wakeups_per_s"] = per_second;
}
BENCHMARK(BM_IdleWakeups)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
