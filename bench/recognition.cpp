// Text recognition with tesseract: creating the engine, one typical line (also
// while other threads keep every core busy), and a full 1920 × 1080 screen of
// mixed English, Chinese and Japanese text.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kivo/platform/tesseract_recognizer.hpp"
#include "rendered_text.hpp"

namespace {

using kivo::platform::ScreenshotImage;
using kivo::platform::TesseractRecognizer;
namespace test_text = kivo::platform::test_text;

TesseractRecognizer& shared_recognizer() {
  // The engine is created once, on the first call, and its outcome is kept: after a failed
  // creation every later call throws without trying again. The recognizer must be declared before
  // the flag, whose initializer uses it.
  static TesseractRecognizer recognizer;
  static bool created = recognizer.create_engine().ok();
  if (!created) throw std::runtime_error("no recognition engine");
  return recognizer;
}

const ScreenshotImage& typical_line() {
  static const ScreenshotImage image =
      test_text::render_lines({"Translate the selected text 翻译选中的文字"}, 640, 72);
  return image;
}

const ScreenshotImage& full_screen() {
  static const ScreenshotImage image = [] {
    const std::vector<std::string> sentences{
        "The quick brown fox jumps over the lazy dog while the server restarts.",
        "我们在东京的办公室正在开发新的翻译模型，请检查术语表。",
        "このアプリケーションは選択したテキストを翻訳します。",
        "Call the endpoint with a valid token and check the response headers.",
    };
    std::vector<std::string> column;
    // The four sentences repeat in turn, six times each over the 24 lines, so scripts alternate
    // down the screen.
    for (int i = 0; i < 24; ++i) column.push_back(sentences[static_cast<std::size_t>(i) % sentences.size()]);
    return test_text::render_lines(column, 1920, 1080, 18);
  }();
  return image;
}

void recognize(benchmark::State& state, const ScreenshotImage& image) {
  // Fetched before the loop, so creating the shared engine is not counted as recognition time.
  auto& recognizer = shared_recognizer();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto result = recognizer.recognize(image);
    if (!result) {
      state.SkipWithError(result.error().text.c_str());
      return;
    }
    // Keeps the last pass's count; reported as a counter, it shows whether a fast run really found
    // text.
    lines = result->size();
  }
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_EngineCreation(benchmark::State& state) {
  for (auto _ : state) {
    // A new recognizer for the pass instead of the shared one, so the time covers a full creation
    // and also the destruction at the end of the loop body.
    TesseractRecognizer recognizer;
    auto created = recognizer.create_engine();
    if (!created) state.SkipWithError(created.error().text.c_str());
  }
}
BENCHMARK(BM_EngineCreation)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RecognizeLine(benchmark::State& state) { recognize(state, typical_line()); }
BENCHMARK(BM_RecognizeLine)->Unit(benchmark::kMillisecond);

// Every core spinning on other work, as when a build runs beside the application.
void BM_RecognizeLineAllCoresBusy(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  // hardware_concurrency() may return 0 when the number is unknown; max still starts one spinner
  // then.
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    spinners.emplace_back([&] {
      // volatile makes each addition a real memory write, so the spinning cannot be optimized
      // away.
      volatile unsigned long sink = 0;
      while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
    });
  }
  recognize(state, typical_line());
  // Must come before the joins, since the spinners leave their loop only on this flag, and a
  // std::thread destroyed while still joinable ends the process.
  stop = true;
  for (auto& spinner : spinners) spinner.join();
}
// Wall time, because CPU time would leave out the waiting for a core that this benchmark is meant
// to show.
BENCHMARK(BM_RecognizeLineAllCoresBusy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecognizeFullScreen(benchmark::State& state) { recognize(state, full_screen()); }
BENCHMARK(BM_RecognizeFullScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
