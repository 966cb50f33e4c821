// Two desktop queries on the hotkey-to-panel path, against the GTK test
// program: the selected text read through AT-SPI and the focused application's
// pid through EWMH. They need an X server with a window manager and a private
// accessibility bus; run them as the smoke run does,
//   libs/platform-x11/tests/with-atspi.sh build/.../kivo_bench_desktop_queries
// Without the accessibility bus they do not run.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kivo/platform/x11_accessibility.hpp"
#include "not_run.hpp"

extern char** environ;

namespace {

using kivo::platform::X11Accessibility;

// The GTK program with a selection in its focused entry.
class TextApp {
 public:
  TextApp() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(KIVO_TEXT_APP), const_cast<char*>("editable"), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ == 0 || line() != "ready") return;
    const std::string pid = std::to_string(pid_);
    const std::string activate = "w=$(xdotool search --sync --onlyvisible --pid " + pid +
                                 " | head -n 1) && xdotool windowactivate --sync \"$w\" >/dev/null 2>&1";
    ok_ = std::system(activate.c_str()) == 0 && command("set entry 一段要翻译的文字 some words") &&
          command("focus entry") && command("select entry 0 8");
  }
  ~TextApp() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  bool command(const std::string& text) {
    const std::string out = text + "\n";
    return write(to_, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && line() == "ok";
  }
  std::string line() {
    std::string result;
    char c;
    pollfd pfd{from_, POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0 && read(from_, &c, 1) == 1 && c != '\n') result += c;
    return result;
  }
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  bool ok_ = false;
};

bool have_accessibility_bus() { return std::getenv("AT_SPI_BUS_ADDRESS") && std::getenv("DISPLAY"); }

void BM_AtspiSelectedText(benchmark::State& state) {
  if (!have_accessibility_bus()) return kivo::bench::not_run(state, "needs DISPLAY and a private AT-SPI bus");
  TextApp app;
  if (!app.ok()) return state.SkipWithError("the test program did not start");
  // The product's limits do not make a read that comes any faster; they turn one that comes late
  // into none, which on a loaded machine would end the run as an error instead of timing the
  // read. Limits of a loaded machine time every read, however slow.
  kivo::platform::X11AccessibilityOptions options;
  options.atspi_timeout = std::chrono::seconds(10);
  options.atspi_search_limit = std::chrono::seconds(20);
  X11Accessibility ax(nullptr, options);
  // AT-SPI learns of a new application a moment after it starts (on a loaded machine, seconds).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_selected_text(ax) != "一段要翻译的文字" && std::chrono::steady_clock::now() < until) usleep(25000);
  for (auto _ : state) {
    auto text = read_selected_text(ax);
    if (text != "一段要翻译的文字") return state.SkipWithError("no selection read");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AtspiSelectedText)->Unit(benchmark::kMillisecond);

void BM_EwmhFocusedPid(benchmark::State& state) {
  if (!have_accessibility_bus()) return kivo::bench::not_run(state, "needs DISPLAY and a private AT-SPI bus");
  TextApp app;
  if (!app.ok()) return state.SkipWithError("the test program did not start");
  X11Accessibility ax;
  for (auto _ : state) {
    auto pid = focused_app_pid(ax);
    if (!pid) return state.SkipWithError("no focused application");
    benchmark::DoNotOptimize(pid);
  }
}
BENCHMARK(BM_EwmhFocusedPid)->Unit(benchmark::kMillisecond);

}  // namespace
