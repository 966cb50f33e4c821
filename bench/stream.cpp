// Throughput of the stream parser on a long OpenAI-style reply: framing,
// event data, payload reading and applying, as the transport drives them.
// Reported as bytes per second and text pieces per second.

#include "kivo/core/stream.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kivo::core;

// A reply of `events` chunks in the shape the OpenAI-compatible providers
// send, with mixed Chinese and Latin pieces, closed by usage and [DONE].
std::string openai_stream(int events) {
  static const char* const kPieces[] = {"你好", "，",   "世界", " the",       " quick", " brown",
                                        " fox", "。\n", "翻译", "\"quoted\"", " café",  "🙂"};
  std::string body = ": keep-alive\n\n";
  for (int i = 0; i < events; ++i) {
    std::string piece = kPieces[i % 12];
    if (piece == "\"quoted\"") piece = "\\\"quoted\\\"";
    body +=
        R"(data: {"id":"chatcmpl-AbCdEf0123456789","object":"chat.completion.chunk",)"
        R"("created":1734000000,"model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0aa8d3e20b",)"
        R"("choices":[{"index":0,"delta":{"content":")" +
        piece + R"("},"logprobs":null,"finish_reason":null}],"usage":null})" + "\n\n";
  }
  body +=
      R"(data: {"id":"chatcmpl-AbCdEf0123456789","object":"chat.completion.chunk","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":null})"
      "\n\n";
  body +=
      R"(data: {"id":"chatcmpl-AbCdEf0123456789","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":120,"completion_tokens":)" +
      std::to_string(events) + "}}\n\ndata: [DONE]\n\n";
  return body;
}

void BM_OpenAiStream(benchmark::State& state) {
  const std::string body = openai_stream(20000);
  const auto chunk_size = static_cast<std::size_t>(state.range(0));
  std::int64_t pieces = 0;
  for (auto _ : state) {
    SseBuffer buffer;
    StreamOutcome outcome;
    const DeltaCallback on_delta = [&](std::string_view) { ++pieces; };
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    for (std::size_t at = 0; at < body.size() && !ended; at += chunk_size) {
      auto drained = drain_sse_events(buffer, std::string_view(body).substr(at, chunk_size));
      if (!drained.ok()) {
        state.SkipWithError("drain failed");
        return;
      }
      for (const std::string& payload : *drained) {
        auto r =
            apply_stream_payload(WireKind::OpenAiCompatible, payload, outcome, start, on_delta);
        if (!r.ok()) {
          state.SkipWithError("payload failed");
          return;
        }
        ended = ended || *r;
      }
    }
    if (!ended || !outcome.finished) state.SkipWithError("stream did not end");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
  state.counters["pieces/s"] =
      benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate);
}
// Chunks as an HTTP client hands them over, and a trickle of tiny ones.
BENCHMARK(BM_OpenAiStream)->Arg(16384)->Arg(7)->Unit(benchmark::kMillisecond);

// A peer that streams one large event in small chunks: draining must stay
// linear in the bytes received rather than rescanning the pending tail.
void BM_LargePendingEvent(benchmark::State& state) {
  const std::string body = "data: " + std::string(kMaxSseEventBytes - 6, 'x') + "\n\n";
  for (auto _ : state) {
    SseBuffer buffer;
    std::size_t events = 0;
    for (std::size_t at = 0; at < body.size(); at += 64) {
      auto drained = drain_sse_events(buffer, std::string_view(body).substr(at, 64));
      if (!drained.ok()) {
        state.SkipWithError("drain failed");
        return;
      }
      events += drained->size();
    }
    if (events != 1) state.SkipWithError("event not read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
}
BENCHMARK(BM_LargePendingEvent)->Unit(benchmark::kMillisecond);

}  // namespace
