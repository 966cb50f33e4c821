// Streams long answers from the fake provider over loopback and measures what
// the transport adds: the time from a piece leaving the server to the piece
// reaching the delta callback (median and p99), and pieces per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kivo/core/providers.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Bench {
  kivo::fake::FakeProvider server;
  std::shared_ptr<kivo::core::HttpClient> client;
  kivo::core::ChatRequest request{"Translate.", "text", 0.2f, 8192, false};

  Bench(int pieces, std::chrono::milliseconds delay) {
    kivo::fake::StreamScript s;
    s.pieces.assign(static_cast<std::size_t>(pieces), "%NOW_NS% word");
    s.delay = delay;
    s.stamp = true;
    server.set_default(kivo::fake::stream_reply(s));
    client = *kivo::core::HttpClient::build(kivo::core::ProxyChoice::no_proxy());
  }

  // One streamed call; appends each piece's server-to-callback latency.
  bool run(std::vector<double>* latencies_us, std::size_t* pieces) {
    const auto& row = *kivo::core::find_builtin_provider("openai");
    kivo::core::CompletionCall call{row, "fake-model", "sk", request, server.url("/v1")};
    auto result = kivo::core::stream_chat_completion(
        *client, call, kivo::core::CallOptions{}, [&](std::string_view piece) {
          const auto now = Clock::now().time_since_epoch();
          ++*pieces;
          if (latencies_us && piece.size() >= 20) {
            const std::chrono::nanoseconds sent(std::stoll(std::string(piece.substr(0, 20))));
            latencies_us->push_back(std::chrono::duration<double, std::micro>(now - sent).count());
          }
        });
    return result.ok();
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

// Pieces sent 1 ms apart, so each travels on its own: the latency the user
// sees for every piece.
void BM_StreamPieceLatency(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), 1ms);
  std::vector<double> latencies;
  std::size_t pieces = 0;
  for (auto _ : state) {
    if (!bench.run(&latencies, &pieces)) state.SkipWithError("stream failed");
  }
  state.counters["latency_median_us"] = percentile(latencies, 0.5);
  state.counters["latency_p99_us"] = percentile(latencies, 0.99);
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_StreamPieceLatency)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pieces sent back to back: how many pieces per second one call can take in.
void BM_StreamPieceThroughput(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), 0ms);
  std::size_t pieces = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!bench.run(nullptr, &pieces)) state.SkipWithError("stream failed");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["pieces_per_s"] = seconds > 0 ? static_cast<double>(pieces) / seconds : 0;
  state.SetItemsProcessed(static_cast<std::int64_t>(pieces));
}
BENCHMARK(BM_StreamPieceThroughput)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
