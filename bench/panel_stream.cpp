// A streamed translation in the floating panel, end to end: the shell test
// host emits 2,000 translate://delta pieces to the panel page, and the time
// from the last piece reaching the page to the whole text standing in the
// panel's DOM is measured in the page. The same for a comparison: four cards'
// compare://delta pieces interleaved, 500 each, to the comparison page. Needs an X display (scripts/test.sh
// gives one); without it the benchmark reports why and measures nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "host_session.hpp"
#include "not_run.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kPieces = 2000;
constexpr int kCompareCards = 4;
constexpr int kComparePieces = 500;

// The host under WebKitWebDriver, its panel window shown, for the whole run.
class PanelSession {
 public:
  std::string missing;  // what this machine lacks for the session: the benchmarks do not run
  std::string error;

  PanelSession() {
    kivo::e2e::LoadedHost started = kivo::e2e::start_with_pages(KIVO_SHELL_E2E_HOST, {}, 3, 120s);
    host_ = std::move(started.session);
    const auto handles = std::move(started.handles);
    missing = host_->missing();
    error = started.error;
    if (!missing.empty() || !error.empty()) return;
    host_->driver().switch_to(handles.at("panel"));
    host_->driver().set_window_rect(100, 100, 420, 360);
    if (handles.contains("compare")) compare_handle_ = handles.at("compare");
    panel_handle_ = handles.at("panel");
  }

  // One comparison run of four cards whose pieces arrive interleaved;
  // milliseconds from the page's receipt of the last piece to every card's
  // whole text on screen (or -1).
  double compare(int run_id) {
    if (compare_handle_.empty()) return -1;
    host_->driver().switch_to(compare_handle_);
    const double took = host_->driver().execute_async(R"(
      const [id, cards, count, done] = arguments;
      const shell = window.__KIVO__;
      const total = cards * count;
      let seen = 0, last = 0, ended = false, eventId = 0;
      const handler = shell.transformCallback((e) => {
        if (e.payload.runId === id && ++seen === total) { last = performance.now(); check(); }
      });
      const observer = new MutationObserver(() => check());
      function check() {
        if (ended || !last) return;
        const texts = [...document.querySelectorAll("[data-card] [data-text]")];
        if (texts.length !== cards || texts.some((t) => t.textContent.length !== count)) return;
        ended = true;
        const took = performance.now() - last;
        observer.disconnect();
        shell.unregisterCallback(handler);
        shell.invoke("plugin:event|unlisten", { event: "compare://delta", eventId }).catch(() => {});
        done(took);
      }
      shell.invoke("plugin:event|listen", { event: "compare://delta", target: { kind: "WebviewWindow", label: "compare" }, handler })
        .then(async (listening) => {
          eventId = listening;
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          const start = ["compare://start", { runId: id, text: "benchmark", targetLang: "中文",
            cards: Array.from({ length: cards }, (_, index) => ({ index, providerId: "p" + index, provider: "P" + index, model: "m" })) }];
          const pieces = [];
          for (let i = 0; i < count; i++) for (let c = 0; c < cards; c++) pieces.push(["compare://delta", { runId: id, index: c, text: "字" }]);
          await shell.invoke("emit_list", { to: "compare", events: [start, ...pieces] });
        })
        .catch(() => done(-1));
      setTimeout(() => { if (!ended) { ended = true; done(-1); } }, 20000);
    )",
                                                     json::array({run_id, kCompareCards, kComparePieces}))
                            .get<double>();
    host_->driver().switch_to(panel_handle_);
    return took;
  }

  // One request: its start, then the pieces; milliseconds from the page's
  // receipt of the last piece to the whole text in the panel (or -1).
  double stream(int request_id) {
    return host_->driver().execute_async(R"(
      const [id, count, done] = arguments;
      const shell = window.__KIVO__;
      const emit = (events) =>
        shell.invoke("emit_list", { to: "panel", events: events.map(([event, payload]) => [event, { requestId: id, back: false, ...payload }]) });
      let seen = 0, last = 0, ended = false, eventId = 0;
      const handler = shell.transformCallback((e) => {
        if (e.payload.requestId === id && ++seen === count) { last = performance.now(); check(); }
      });
      const observer = new MutationObserver(() => check());
      function check() {
        const text = document.querySelector("[data-translation]");
        if (ended || !last || !text || text.textContent.length !== count) return;
        ended = true;
        const took = performance.now() - last;
        observer.disconnect();
        shell.unregisterCallback(handler);
        shell.invoke("plugin:event|unlisten", { event: "translate://delta", eventId }).catch(() => {});
        done(took);
      }
      shell.invoke("plugin:event|listen", { event: "translate://delta", target: { kind: "WebviewWindow", label: "panel" }, handler })
        .then(async (listening) => {
          eventId = listening;
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          const start = ["translate://start", { text: "benchmark", provider: "OpenAI", model: "m", targetLang: "中文", wordMode: false, mode: "selection" }];
          await emit([start, ...Array.from({ length: count }, () => ["translate://delta", { text: "字" }])]);
        })
        .catch(() => done(-1));
      setTimeout(() => { if (!ended) { ended = true; done(-1); } }, 20000);
    )",
                                  json::array({request_id, kPieces}))
        .get<double>();
  }

 private:
  std::unique_ptr<kivo::e2e::HostSession> host_;
  std::string panel_handle_;
  std::string compare_handle_;
};

PanelSession& session() {
  static PanelSession one;
  return one;
}

void BM_PanelLastPieceToDom(benchmark::State& state) {
  PanelSession& s = session();
  if (kivo::bench::unready(state, s.missing, s.error)) return;
  int request_id = 1;
  for (auto _ : state) {
    const double ms = s.stream(request_id++);
    if (ms < 0) {
      state.SkipWithError("the panel did not show the whole text");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
  state.SetItemsProcessed(state.iterations() * kPieces);
}
BENCHMARK(BM_PanelLastPieceToDom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Target: under 100 ms from the last piece to every card's text on screen.
void BM_CompareFourStreamsLastPieceToDom(benchmark::State& state) {
  PanelSession& s = session();
  if (kivo::bench::unready(state, s.missing, s.error)) return;
  int run_id = 1;
  for (auto _ : state) {
    const double ms = s.compare(run_id++);
    if (ms < 0) {
      state.SkipWithError("the comparison did not show every card's whole text");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
  state.SetItemsProcessed(state.iterations() * kCompareCards * kComparePieces);
}
BENCHMARK(BM_CompareFourStreamsLastPieceToDom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
