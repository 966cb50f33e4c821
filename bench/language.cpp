// Throughput of language detection and glossary matching on a 100 KB
// mixed-script text, and on a typical 2 KB selection, with a 500-term
// glossary.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kivo/core/glossary.hpp"
#include "kivo/core/language.hpp"

namespace {

using kivo::core::Glossary;
using kivo::core::GlossaryEntry;

// Built once on the first call and shared by both text builders. The order matters: latin_text
// takes entries 0 and 6 by index, so both must stay plain Latin sentences. Each sentence ends in a
// space, which keeps neighbours apart when they are joined.
const std::vector<std::string>& sentences() {
  static const std::vector<std::string> s{
      "The quick brown fox jumps over the lazy dog while the API server restarts. ",
      "Der Benutzer öffnet die Einstellungen und wählt eine neue Sprache aus. ",
      "我们在东京的办公室正在开发新的翻译模型，请检查术语表。 ",
      "このアプリケーションは選択したテキストを翻訳します。 ",
      "Le modèle de langage traduit le texte sélectionné avec précision. ",
      "Привет, это пример текста на русском языке для проверки. ",
      "Call the endpoint with a valid token and check the response headers. ",
      "El sistema está listo para procesar muchas solicitudes por segundo. ",
  };
  return s;
}

// The same size and seed give the same text on every run, because std::mt19937's sequence is fixed
// by the standard and is reduced with % instead of a library distribution. Only whole pieces are
// appended, so the text ends at or a little past the requested bytes and no UTF-8 character is
// cut.
std::string mixed_text(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < bytes) {
    text += sentences()[rng() % sentences().size()];
    if (rng() % 6 == 0) text += "\n\n";
  }
  return text;
}

std::string latin_text(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    text += sentences()[0];
    text += sentences()[6];
  }
  return text;
}

// 500 terms: most are ASCII words and phrases (some occur in the text),
// the rest Chinese and Japanese terms.
std::vector<Glossary> glossaries() {
  static const char* const ascii_words[] = {
      "api",      "server",  "token",    "endpoint", "response", "model", "fox",
      "language", "header",  "restart",  "quick",    "lazy",     "check", "valid"};
  static const char* const cjk_words[] = {"东京", "翻译", "模型", "术語", "テキスト",
                                          "選択",  "办公室", "检查"};
  std::vector<GlossaryEntry> a, b;
  // The 14 and the 8 below are the lengths of the word arrays and must change with them. The first
  // 14 terms are the bare words; from then on the index makes each term unique, so i = 14 gives
  // "api-14" and i = 15 gives "server-15". Odd indices go to a and even ones to b, which leaves
  // 250 terms in each glossary.
  for (int i = 0; i < 400; ++i) {
    std::string term = ascii_words[i % 14];
    if (i >= 14) term += "-" + std::to_string(i);  // mostly absent variants
    (i % 2 ? a : b).push_back({term, "译" + std::to_string(i)});
  }
  for (int i = 0; i < 100; ++i) {
    std::string term = cjk_words[i % 8];
    // The same scheme as above: i = 0 to 7 stay bare, and i = 8 becomes "东京服务8".
    if (i >= 8) term += "服务" + std::to_string(i);
    (i % 2 ? a : b).push_back({term, "t" + std::to_string(i)});
  }
  return {Glossary{"a", "A", "", "zh", std::move(a)}, Glossary{"b", "B", "en", "", std::move(b)}};
}

void BM_DetectLanguage_Mixed100K(benchmark::State& state) {
  const std::string text = mixed_text(100 * 1024, 1);
  for (auto _ : state) benchmark::DoNotOptimize(kivo::core::detect_language(text));
  // Uses the text's real length, which can exceed the requested 100 KB, so the reported throughput
  // matches what was read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DetectLanguage_Mixed100K)->Unit(benchmark::kMicrosecond);

// Latin-only text runs the whole stop-word and marker guess as well.
void BM_DetectLanguage_Latin100K(benchmark::State& state) {
  const std::string text = latin_text(100 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(kivo::core::detect_language(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DetectLanguage_Latin100K)->Unit(benchmark::kMicrosecond);

void BM_DetectLanguage_Mixed2K(benchmark::State& state) {
  const std::string text = mixed_text(2 * 1024, 2);
  for (auto _ : state) benchmark::DoNotOptimize(kivo::core::detect_language(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DetectLanguage_Mixed2K)->Unit(benchmark::kMicrosecond);

void BM_SelectGlossaryTerms(benchmark::State& state) {
  // The text and the glossaries are built before the loop and stay out of the timing.
  const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)), 3);
  const std::vector<Glossary> g = glossaries();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto block = kivo::core::select_glossary_terms(g, "en", "zh", text);
    // Lines are separated by newlines, so two newlines mean three lines; no block at all counts as
    // 0. The count runs inside the timed loop and is part of the measured time.
    lines = block ? static_cast<std::size_t>(std::count(block->begin(), block->end(), '\n') + 1) : 0;
    benchmark::DoNotOptimize(block);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Both sizes meet the same 500 terms, so the two results show how the cost grows with the text.
BENCHMARK(BM_SelectGlossaryTerms)->Arg(2 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
