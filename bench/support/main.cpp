// The main of the benchmarks. With the library's own main a benchmark that ends with
// SkipWithError ("kivo did not start") still exits 0, so a smoke run would pass on the very
// errors it finds. Here an error fails the run (exit 1), a run whose every benchmark could not run
// on this machine (kivo::bench::not_run) exits 77, which the smoke entries report as not run, and
// a filter that matches no benchmark fails. On the complete test desktop of scripts/test.sh
// (KIVO_TEST_DESKTOP_COMPLETE=1) nothing may be missing: a benchmark not run there fails. A kivo
// a benchmark started whose page was reloaded after its web process ended (kivo_stderr.hpp)
// fails the benchmark that ran meanwhile: its figures are of a crashed and restarted page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_stderr.hpp"
#include "not_run.hpp"

namespace {

// The lines about ended pages that the kept standard error of the kivos started so far holds
// beyond those already counted: a kivo may outlive one benchmark and serve the next.
class EndedPages {
 public:
  std::vector<std::string> new_lines() {
    std::vector<std::string> fresh;
    for (const auto& kept : kivo::test_support::kept_stderr()) {
      if (kept.page_end_expected) continue;
      std::ifstream in(kept.file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      const auto ended = kivo::test_support::ended_pages(text.str());
      std::size_t& counted = counted_[kept.file.string()];
      for (std::size_t i = counted; i < ended.size(); ++i)
        fresh.push_back(ended[i] + " (" + kept.file.string() + ")");
      counted = std::max(counted, ended.size());
    }
    return fresh;
  }

 private:
  std::map<std::string, std::size_t> counted_;
};

// The display reporter the flags ask for, with the errors of the runs it reports noted.
class NotingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit NotingReporter(benchmark::BenchmarkReporter* shown) : shown_(shown) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& reported) override {
    std::vector<Run> runs = reported;
    if (const auto ended = ended_pages.new_lines(); !ended.empty()) {
      for (Run& run : runs) {
        if (run.error_occurred) continue;
        run.error_occurred = true;
        run.error_message = "a page of kivo ended and was reloaded: " + ended.front() + ", " +
                            std::to_string(ended.size()) + " in all";
      }
    }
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
  EndedPages ended_pages;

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
  // What the kivos said after the last benchmark's report.
  for (const std::string& line : reporter.ended_pages.new_lines()) {
    std::fprintf(stderr, "a page of kivo ended and was reloaded: %s\n", line.c_str());
    reporter.failed.insert("(after the last benchmark)");
  }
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
