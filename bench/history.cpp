// History store costs: a searched page of history_query over 100,000 and over 1,000,000 rows,
// and one record_history write (a committed insert in write-ahead-log mode).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/history/store.hpp"
#include "kivo/desktop/history/writes.hpp"

namespace {

using namespace kivo::desktop;

constexpr int kRows = 100'000;
constexpr int kMillionRows = 1'000'000;

const char* const kWords[] = {"the",      "meeting",  "report", "quarterly", "budget",  "design",
                              "review",   "please",   "send",   "update",    "server",  "client",
                              "翻译",     "会议",     "报告",   "预算",      "设计",    "服务器",
                              "tomorrow", "deadline", "draft",  "numbers",   "feedback"};

std::string sentence(std::mt19937& gen, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    s += kWords[gen() % std::size(kWords)];
  }
  return s;
}

// One database of `rows` history rows in a private folder, built once per process.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<HistoryStore> store;

  explicit Fixture(int rows) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    store = std::make_unique<HistoryStore>(prepare_history_store(dir, 0));
    std::mt19937 gen(42);
    store->locked([&](SqliteConnection* c) {
      (void)c->exec_batch("BEGIN");
      auto st = c->prepare(
          "INSERT INTO history (created_at, source_text, translated_text, source_lang, "
          "target_lang, provider_id, model, style_id, scene, source_app, input_tokens, "
          "output_tokens, estimated, cost_usd) "
          "VALUES (?1, ?2, ?3, 'en', 'zh', 'openai', ?4, 'standard', 'selection', ?5, 100, 80, "
          "0, 0.0001)");
      const char* models[] = {"gpt-4o-mini", "claude-3-5-haiku", "deepseek-chat"};
      const char* apps[] = {"Mail", "Firefox", "Terminal", "Notes"};
      for (int i = 0; i < rows; ++i) {
        st->reset();
        (void)st->bind(1, std::int64_t{1'700'000'000} + i);
        (void)st->bind(2, std::string_view(sentence(gen, 8 + static_cast<int>(gen() % 24))));
        (void)st->bind(3, std::string_view(sentence(gen, 8 + static_cast<int>(gen() % 24))));
        (void)st->bind(4, std::string_view(models[i % 3]));
        (void)st->bind(5, std::string_view(apps[i % 4]));
        (void)st->run();
      }
      (void)c->exec_batch("COMMIT");
    });
  }
  ~Fixture() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f(kRows);
  return f;
}

// A user of many years: a million rows (built once, on first use).
Fixture& million() {
  static Fixture f(kMillionRows);
  return f;
}

void BM_HistoryQuerySearch(benchmark::State& state, const char* query) {
  HistoryStore& store = *fixture().store;
  const HistoryQueryArgs args{HistoryFilterDto{query, std::nullopt, std::nullopt}, 100, 0};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = history_query(store, args);
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
    bytes = reply.ok() ? reply->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
// No row contains the text: every row of both text columns is scanned.
BENCHMARK_CAPTURE(BM_HistoryQuerySearch, no_match, "50%_x\\y")->Unit(benchmark::kMillisecond);
// A rare pair of words: most of the table is scanned before the page fills.
BENCHMARK_CAPTURE(BM_HistoryQuerySearch, rare, "deadline feedback draft")
    ->Unit(benchmark::kMillisecond);
// A common word: the first page fills quickly.
BENCHMARK_CAPTURE(BM_HistoryQuerySearch, common, "report")->Unit(benchmark::kMillisecond);

// The history page's search over a million rows, a page of 100.
void BM_HistoryQuerySearchMillion(benchmark::State& state, const char* query) {
  HistoryStore& store = *million().store;
  const HistoryQueryArgs args{HistoryFilterDto{query, std::nullopt, std::nullopt}, 100, 0};
  for (auto _ : state) {
    auto reply = history_query(store, args);
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK_CAPTURE(BM_HistoryQuerySearchMillion, no_match, "50%_x\\y")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryQuerySearchMillion, rare, "deadline feedback draft")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryQuerySearchMillion, common, "report")->Unit(benchmark::kMillisecond);
// The first page with no search at all: the newest 100.
BENCHMARK_CAPTURE(BM_HistoryQuerySearchMillion, newest, "")->Unit(benchmark::kMillisecond);

void BM_HistoryQueryFiltered(benchmark::State& state) {
  HistoryStore& store = *fixture().store;
  const HistoryQueryArgs args{HistoryFilterDto{"budget", "Terminal", "deepseek-chat"}, 100, 0};
  for (auto _ : state) benchmark::DoNotOptimize(history_query(store, args));
}
BENCHMARK(BM_HistoryQueryFiltered)->Unit(benchmark::kMillisecond);

void BM_RecordHistory(benchmark::State& state) {
  HistoryStore& store = *fixture().store;
  NewHistoryRecord rec;
  rec.source_text = "Please send the quarterly report before the meeting tomorrow.";
  rec.translated_text = "请在明天开会前发送季度报告。";
  rec.source_lang = "en";
  rec.target_lang = "中文";
  rec.provider_id = "openai";
  rec.model = "gpt-4o-mini";
  rec.style_id = "standard";
  rec.scene = "selection";
  rec.input_tokens = 120;
  rec.output_tokens = 40;
  rec.cost_usd = 0.00004;
  const auto switches = [] { return HistorySwitches{}; };
  const auto app = [] { return std::optional<std::string>("Mail"); };
  for (auto _ : state) record_history(store, switches, app, rec);
}
BENCHMARK(BM_RecordHistory)->Unit(benchmark::kMicrosecond);

void BM_RecordUsage(benchmark::State& state) {
  HistoryStore& store = *fixture().store;
  for (auto _ : state) {
    record_usage(store, "openai", "gpt-4o-mini", kivo::core::TokenUsage{120, 40, false}, 0.00004);
  }
}
BENCHMARK(BM_RecordUsage)->Unit(benchmark::kMicrosecond);

// Start-up cost of opening the 100,000-row database, its integrity check included.
void BM_OpenHistoryDb(benchmark::State& state) {
  const auto path = fixture().dir / "history.db";
  for (auto _ : state) {
    auto conn = open_history_db(path);
    if (!conn.ok()) state.SkipWithError(conn.error().display().c_str());
    benchmark::DoNotOptimize(conn);
  }
}
BENCHMARK(BM_OpenHistoryDb)->Unit(benchmark::kMillisecond);

}  // namespace
