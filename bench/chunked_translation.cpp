// A long text through the chunked path against one single call of the same text. The text is
// about 32,000 CJK characters in eight paragraphs, so a model's budget of 4096 characters packs
// it into eight chunks; the fake provider on loopback streams each answer for a time
// proportional to its source length (50 µs a character, ten pieces). Reported: the wall time
// and the time to the first delta of both, the time of two chunk answers (the ideal of two
// rounds of four) and their ratio; and the splitting of 100,000 characters.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kivo/core/text.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/runs/chunks.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"

namespace {

using namespace kivo::desktop;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kParagraphs = 8;
constexpr std::size_t kParagraphChars = 4000;
constexpr double kMsPerChar = 0.05;

std::string paragraph(std::size_t i) {
  std::string p = "B" + std::to_string(i) + "-";
  for (std::size_t n = 0; n < kParagraphChars; ++n) p += "译";
  return p;
}

std::string long_text() {
  std::string text;
  for (std::size_t i = 0; i < kParagraphs; ++i) {
    if (i > 0) text += "\n\n";
    text += paragraph(i);
  }
  return text;
}

// An answer that streams in ten pieces over a time proportional to `source_chars`.
kivo::fake::Reply timed_answer(std::size_t source_chars) {
  kivo::fake::StreamScript s;
  s.pieces = std::vector<std::string>(10, "文");
  s.delay = std::chrono::milliseconds(static_cast<long>(kMsPerChar * static_cast<double>(source_chars) / 10.0));
  return kivo::fake::stream_reply(s);
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_ChunkedAgainstSingleCall(benchmark::State& state) {
  char tmpl[] = "/tmp/kivo-bench-chunked-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = tmpl;
  kivo::fake::FakeProvider server;
  auto client = kivo::core::HttpClient::build(kivo::core::ProxyChoice::no_proxy());
  if (!client) {
    state.SkipWithError("no HTTP client");
    return;
  }
  Settings settings = default_settings();
  settings.provider_base_urls["openai"] = server.url("/v1");
  settings.model = "llama3";  // an 8192-token window: 4096 CJK characters a chunk
  const std::string text = long_text();
  if (split_into_chunks(text, attempt_chunk_budget(1.0, "llama3")).size() != kParagraphs) {
    state.SkipWithError("the text does not pack into eight chunks");
    return;
  }
  double chunked_wall = 0, chunked_first = 0, single_wall = 0, single_first = 0;
  std::int64_t rounds = 0;
  {
    testing::TestApp app(dir, settings, testing::TestAppParts{*client, true, std::make_shared<ModelRuns>()});
    app.secrets.items[{"app.kivo.desktop", "openai"}] = "sk-bench";
    const auto job = new_translation_job(text, TranslationMode::Selection);
    for (auto _ : state) {
      for (std::size_t i = 0; i < kParagraphs; ++i) {
        server.push_for("B" + std::to_string(i) + "-", timed_answer(kParagraphChars));
      }
      app.shell->clear_records();
      const auto start = Clock::now();
      start_translation(app.handle, job);
      while (app.shell->events_named("translate://delta").empty()) {
        if (!app.shell->events_named("translate://error").empty()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const auto first = Clock::now();
      while (app.shell->events_named("translate://done").empty() &&
             app.shell->events_named("translate://error").empty()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const auto end = Clock::now();
      app.pool->wait_idle();
      if (app.shell->events_named("translate://done").empty()) {
        state.SkipWithError("the chunked run did not finish with done");
        break;
      }
      chunked_first += ms_between(start, first);
      chunked_wall += ms_between(start, end);

      // The same text as one call.
      server.push_for("B0-", timed_answer(kivo::core::char_count(text)));
      kivo::core::ChatRequest request{"Translate.", text, 0.2f, 8192, false};
      const auto* row = kivo::core::find_builtin_provider("openai");
      kivo::core::CompletionCall call{*row, "llama3", "sk-bench", request, server.url("/v1")};
      std::optional<Clock::time_point> single_first_at;
      const auto single_start = Clock::now();
      auto outcome = kivo::core::stream_chat_completion(**client, call, {}, [&](std::string_view) {
        if (!single_first_at) single_first_at = Clock::now();
      });
      const auto single_end = Clock::now();
      if (!outcome || !single_first_at) {
        state.SkipWithError("the single call failed");
        break;
      }
      single_first += ms_between(single_start, *single_first_at);
      single_wall += ms_between(single_start, single_end);
      ++rounds;
    }
  }
  std::filesystem::remove_all(dir);
  if (rounds == 0) return;
  const double n = static_cast<double>(rounds);
  const double two_chunks = 2 * kMsPerChar * static_cast<double>(kParagraphChars);
  state.counters["chunked_wall_ms"] = chunked_wall / n;
  state.counters["chunked_first_delta_ms"] = chunked_first / n;
  state.counters["single_wall_ms"] = single_wall / n;
  state.counters["single_first_delta_ms"] = single_first / n;
  state.counters["two_chunk_answers_ms"] = two_chunks;
  state.counters["chunked_over_two_chunks"] = chunked_wall / n / two_chunks;
}
BENCHMARK(BM_ChunkedAgainstSingleCall)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SplitIntoChunks(benchmark::State& state) {
  // 100,000 characters of mixed text: paragraphs, lines and sentences of both scripts.
  std::string text;
  const std::string sentence_latin = "The quick brown fox jumps over the lazy dog again. ";
  const std::string sentence_cjk = "这是一个用来测试分块的句子，里面有一些文字。";
  while (kivo::core::char_count(text) < 100000) {
    for (int i = 0; i < 6; ++i) text += sentence_latin;
    text += "\n";
    for (int i = 0; i < 6; ++i) text += sentence_cjk;
    text += "\n\n";
  }
  text = kivo::core::truncate_chars(text, 100000);
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto out = split_into_chunks(text, 4096);
    chunks = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_SplitIntoChunks)->Unit(benchmark::kMillisecond);

}  // namespace
