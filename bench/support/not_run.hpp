#pragma once
// A benchmark that cannot run on this machine (no display, a tool not installed) ends with
// not_run instead of SkipWithError: the benchmarks' main (main.cpp) counts it as not run, where
// any other error fails the run (and on the complete test desktop of scripts/test.sh, so does
// not_run).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace kivo::bench {

inline constexpr std::string_view kNotRun = "not run: ";

inline void not_run(benchmark::State& state, std::string_view why) {
  state.SkipWithError((std::string(kNotRun) + std::string(why)).c_str());
}

// Ends a benchmark whose shared set-up is not ready: what the machine lacks (`missing`) as not
// run, a failure (`error`) as an error. False when neither is set.
inline bool unready(benchmark::State& state, std::string_view missing, const std::string& error) {
  if (!missing.empty()) not_run(state, missing);
  else if (!error.empty()) state.SkipWithError(error.c_str());
  else return false;
  return true;
}

}  // namespace kivo::bench
