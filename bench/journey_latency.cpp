// The translate hotkey in the real kivo, as the user meets it: from the key press (XTest) to the
// floating panel mapped on the X display, and from the moment the fake provider sends the
// first piece of the answer to the frame in which the panel's page shows it. That second figure
// is reported in parts: kivo's own, from the piece's sending to its event reaching the page
// (transport, run, event delivery) and on to its text standing in the page's DOM (page and
// render), and the wait for the next frame of the web view, which the display's refresh decides. The text comes
// from the GTK test application's selected field; the answer from a loopback fake provider.
// The press → panel figure's target is under 50 ms.
// Needs the X display of scripts/test.sh and a private session (with-atspi.sh).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_tools.hpp"
#include "host_session.hpp"
#include "kivo/fake/sse.hpp"
#include "kivo_process.hpp"
#include "not_run.hpp"
#include "process_memory.hpp"

namespace {

using namespace kivo::journeys;
using nlohmann::json;
namespace fs = std::filesystem;

// kivo with the fake as its local model server, the test application in front with its text
// selected, and the panel's X window watched for its mapping.
class HotkeySession {
 public:
  std::string missing;  // what this machine lacks for the session: the benchmarks do not run
  std::string error;
  kivo::fake::FakeProvider fake;

  HotkeySession() {
    if (!std::getenv("DISPLAY")) {
      missing = "DISPLAY is not set (scripts/test.sh starts an X server)";
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "kivo-bench-hotkey-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    kivo::test_support::write_file(home_ / "app.kivo.desktop/settings.json",
                                   json{{"onboardingDone", true},
                                        {"providerId", "ollama"},
                                        {"model", "fake-model"},
                                        {"providerBaseUrls", {{"ollama", fake.url("/v1")}}},
                                        {"selectionHotkey", "Alt+Shift+T"}}
                                       .dump());
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    kivo::e2e::LoadedHost started =
        kivo::e2e::start_with_pages(KIVO_BINARY, {}, 3, 120s, home_ / "app.kivo.desktop");
    host_ = std::move(started.session);
    handles_ = std::move(started.handles);
    missing = host_->missing();
    error = started.error;
    if (!missing.empty() || !error.empty()) return;
    kivo_pid_ = host_->host_pid();
    app_ = std::make_unique<TextApp>();
    display_ = XOpenDisplay(nullptr);
    if (!app_->ready() || display_ == nullptr) {
      error = "the test application did not start";
      return;
    }
    app_->select_all_of("Good morning, how are you today? The weather looks fine.");
    // The panel and the quick panel share their title: both are watched, only the panel maps.
    std::istringstream windows(sh("xdotool search --name '^kivo$' 2>/dev/null"));
    for (std::string id; std::getline(windows, id);) {
      if (id.empty()) continue;
      panels_.push_back(std::stoul(id));
      XSelectInput(display_, panels_.back(), StructureNotifyMask);
    }
    if (panels_.empty()) error = "kivo's panel window was not found";
  }

  ~HotkeySession() {
    app_.reset();
    host_.reset();
    if (display_) XCloseDisplay(display_);
    if (!home_.empty()) fs::remove_all(home_);
  }

  pid_t kivo_pid() const { return kivo_pid_; }

  struct Press {
    double to_panel = -1;  // seconds from the key press to the panel's mapping
    double to_paint = -1;  // seconds from the first piece's sending to the frame that shows it
    double to_dom = -1;    // seconds from its sending to its text in the page's DOM
    double to_page = -1;   // seconds from its sending to its event's arrival in the page
  };

  // One press of the translate hotkey with the panel hidden (-1 for what did not happen).
  Press press() {
    auto& driver = host_->driver();
    driver.switch_to(handles_.at("panel"));
    // Hide the panel and forget the last answer; the page reports the frame of the next one.
    driver.execute_async(
        "const done = arguments[0]; window.__KIVO__.invoke('hide_panel').then(done, done);");
    // The user's application in front and settled before each press, as after a click into it.
    xdotool("windowactivate --sync " + app_->window());
    std::this_thread::sleep_for(100ms);
    drain();
    driver.execute(R"(
      window.__shown = null;
      window.__received = null;
      if (!window.__receiving) {
        // The first piece's arrival in the page, beside the page's own listener.
        const shell = window.__KIVO__;
        const handler = shell.transformCallback((e) => {
          if (window.__received === null && String(e.payload.text).startsWith('sent '))
            window.__received = performance.timeOrigin + performance.now();
        });
        window.__receiving = shell.invoke('plugin:event|listen',
          { event: 'translate://delta', target: { kind: 'WebviewWindow', label: 'panel' }, handler });
      }
      if (window.__observer) window.__observer.disconnect();
      window.__observer = new MutationObserver(() => {
        const text = document.querySelector('[data-translation]')?.textContent ?? '';
        if (window.__shown === null && text.startsWith('sent ')) {
          window.__shown = 'pending';
          const inDom = performance.timeOrigin + performance.now();
          requestAnimationFrame(() => {
            window.__shown = [text, performance.timeOrigin + performance.now(), inDom, window.__received ?? inDom];
          });
        }
      });
      window.__observer.observe(document.body, {subtree: true, childList: true, characterData: true});)");
    kivo::fake::StreamScript s;
    s.pieces = {"sent %NOW_NS% ", "and the rest of the answer."};
    s.delay = 100ms;
    s.stamp = true;
    fake.push(kivo::fake::stream_reply(s), kivo::fake::RouteFilter::Chat);
    // The steady clock (the fake's stamp) against the wall clock (the page's), read together.
    const auto steady = std::chrono::steady_clock::now();
    const auto wall = std::chrono::system_clock::now();

    const auto pressed = std::chrono::steady_clock::now();
    for (KeySym key : {XK_Alt_L, XK_Shift_L, XK_t})
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    for (KeySym key : {XK_t, XK_Shift_L, XK_Alt_L})
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    XFlush(display_);
    double to_panel = -1;
    const auto give_up = pressed + 20s;
    while (to_panel < 0 && std::chrono::steady_clock::now() < give_up) {
      if (XPending(display_) == 0) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify && std::find(panels_.begin(), panels_.end(), event.xmap.window) != panels_.end())
        to_panel = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    }
    json shown;
    eventually([&] {
      shown = driver.execute("return window.__shown");
      return shown.is_array();
    });
    if (!shown.is_array()) return {to_panel, -1, -1, -1};
    const std::string text = shown[0].get<std::string>();
    const long long sent_ns = std::stoll(text.substr(5));
    const double painted_wall_ms = shown[1].get<double>();
    const double in_dom_wall_ms = shown[2].get<double>();
    const double received_wall_ms = shown[3].get<double>();
    const double sent_wall_ms =
        std::chrono::duration<double, std::milli>(wall.time_since_epoch()).count() +
        static_cast<double>(sent_ns - std::chrono::duration_cast<std::chrono::nanoseconds>(steady.time_since_epoch()).count()) /
            1e6;
    return {to_panel, (painted_wall_ms - sent_wall_ms) / 1000.0, (in_dom_wall_ms - sent_wall_ms) / 1000.0,
            (received_wall_ms - sent_wall_ms) / 1000.0};
  }

 private:
  void drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  fs::path home_;
  pid_t kivo_pid_ = -1;
  std::unique_ptr<kivo::e2e::HostSession> host_;
  std::map<std::string, std::string> handles_;
  std::unique_ptr<TextApp> app_;
  Display* display_ = nullptr;
  std::vector<Window> panels_;
};

HotkeySession& session() {
  static HotkeySession s;
  return s;
}

void BM_HotkeyToPanelShown(benchmark::State& state) {
  if (kivo::bench::unready(state, session().missing, session().error)) return;
  for (auto _ : state) {
    const auto pressed = session().press();
    if (pressed.to_panel < 0) return state.SkipWithError("the panel was not shown");
    state.SetIterationTime(pressed.to_panel);
  }
}
BENCHMARK(BM_HotkeyToPanelShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstDeltaToPainted(benchmark::State& state) {
  if (kivo::bench::unready(state, session().missing, session().error)) return;
  double ours_ms = 0, to_page_ms = 0, frame_wait_ms = 0;
  for (auto _ : state) {
    const auto pressed = session().press();
    if (pressed.to_paint < 0) return state.SkipWithError("the panel did not show the first piece");
    state.SetIterationTime(pressed.to_paint);
    ours_ms += pressed.to_dom * 1000;
    to_page_ms += pressed.to_page * 1000;
    frame_wait_ms += (pressed.to_paint - pressed.to_dom) * 1000;
  }
  // Averages over the iterations: kivo's own part (of it, the part before the page), and the
  // frame wait after it.
  state.counters["kivo_ms"] = benchmark::Counter(ours_ms, benchmark::Counter::kAvgIterations);
  state.counters["to_page_ms"] = benchmark::Counter(to_page_ms, benchmark::Counter::kAvgIterations);
  state.counters["frame_wait_ms"] = benchmark::Counter(frame_wait_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstDeltaToPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The memory of kivo and its web processes with the panel shown and its answer painted (under
// WebKitWebDriver, whose automation session adds a little to kivo and the web process).
void BM_ShownPanelMemory(benchmark::State& state) {
  if (kivo::bench::unready(state, session().missing, session().error)) return;
  if (session().kivo_pid() < 0) return state.SkipWithError("kivo's process was not found");
  std::vector<kivo::bench::ProcessMemory> processes;
  for (auto _ : state) {
    if (session().press().to_paint < 0) return state.SkipWithError("the panel did not show the first piece");
    // The rest of the answer arrives and the page settles.
    std::this_thread::sleep_for(2s);
    processes.clear();
    for (pid_t pid : kivo::test_support::process_tree(session().kivo_pid()))
      processes.push_back(kivo::bench::process_memory(pid));
  }
  kivo::bench::report_memory(state, processes);
}
BENCHMARK(BM_ShownPanelMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
