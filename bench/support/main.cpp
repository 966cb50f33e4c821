// The main of the benchmarks. With the library's own main a benchmark that ends with
// SkipWithError ("kivo did not start") still exits 0, so a smoke run would pass on the very
// errors it finds. Here an error fails the run (exit 1), a run whose every benchmark could not run
// on this machine (kivo::bench::not_run) exits 77, which the smoke entries report as not run, and
// a filter that matches no benchmark fails. On the complete test desktop of scripts/test.sh
// (KIVO_TEST_DESKTOP_COMPLETE=1) nothing may be missing: a benchmark not run there fails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "not_run.hpp"

namespace {

// The display reporter the flags ask for, with the errors of the runs it reports noted.
class NotingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit NotingReporter(benchmark::BenchmarkReporter* shown) : shown_(shown) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      ran.insert(name);
      if (!run.error_occurred) continue;
      if (run.error_message.rfind(kivo::bench::kNotRun, 0) == 0) not_run.insert(name);
      else failed.insert(name);
    }
    shown_->ReportRuns(runs);
  }
  void Finalize() override { shown_->Finalize(); }

  std::set<std::string> ran, not_run, failed;

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> shown_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  NotingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  const std::size_t matched = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (matched == 0) {
    std::fprintf(stderr, "no benchmark matches the filter %s\n", benchmark::GetBenchmarkFilter().c_str());
    return 1;
  }
  const char* complete = std::getenv("KIVO_TEST_DESKTOP_COMPLETE");
  if (!reporter.not_run.empty() && complete != nullptr && std::strcmp(complete, "1") == 0) {
    std::fprintf(stderr, "%zu benchmark(s) not run on the complete test desktop of scripts/test.sh\n",
                 reporter.not_run.size());
    return 1;
  }
  if (!reporter.failed.empty()) {
    std::fprintf(stderr, "%zu benchmark(s) ended with an error\n", reporter.failed.size());
    return 1;
  }
  if (!reporter.ran.empty() && reporter.not_run.size() == reporter.ran.size()) {
    std::fprintf(stderr, "no benchmark could run on this machine: not run\n");
    return 77;
  }
  return 0;
}
