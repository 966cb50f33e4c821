// The journeys' fixture: kivo under WebKitWebDriver, the fakes, the test application.

#include "journey.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/fake/sse.hpp"
#include "kivo_process.hpp"
#include "x_capture.hpp"

namespace kivo::journeys {
namespace {

// The kivo processes under a driver: kivo is the driver's child; its web processes are kivo's.
std::vector<pid_t> kivo_processes(pid_t driver) {
  std::vector<pid_t> found;
  for (pid_t pid : test_support::process_tree(driver))
    if (pid != driver && sh("cat /proc/" + std::to_string(pid) + "/comm 2>/dev/null") == "kivo") found.push_back(pid);
  return found;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z' for a zombie...), 0 when the process is gone.
char process_state(pid_t pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= stat.size() ? 0 : stat[close_paren + 2];
}

// Why kivo under this driver is not running as a whole (itself and every process it started),
// empty when it is: kivo gone, or any of them gone or a zombie.
std::string kivo_not_running(pid_t driver) {
  if (kivo_processes(driver).empty()) return "kivo is not running under the driver";
  for (pid_t pid : test_support::process_tree(driver)) {
    if (pid == driver) continue;
    const char state = process_state(pid);
    const std::string name = sh("cat /proc/" + std::to_string(pid) + "/comm 2>/dev/null");
    if (state == 0) return "process " + std::to_string(pid) + " (" + name + ") is gone";
    if (state == 'Z' || state == 'X') return "process " + std::to_string(pid) + " (" + name + ") has ended";
  }
  return "";
}

}  // namespace

void Journey::SetUp() {
  if (!std::getenv("DISPLAY")) KIVO_SKIP_MISSING() << "DISPLAY is not set (scripts/test.sh starts an X server)";
  if (!std::getenv("KIVO_TEST_DESKTOP")) KIVO_SKIP_MISSING() << "not on the test desktop (run through desktop.sh)";
  for (const char* tool : {"/usr/bin/WebKitWebDriver", "/usr/bin/xdotool"})
    if (access(tool, X_OK) != 0) KIVO_SKIP_MISSING() << tool << " is not installed (scripts/setup.sh)";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  home_ = fs::path(std::getenv("HOME")) / info->name();
  fs::remove_all(home_);
  fs::create_directories(config());
  tray = std::make_unique<test_support::StatusWatcher>();
  // kivo finds its configuration folder here; WebKitWebDriver hands the environment on.
  setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  kivo::fake::StreamScript anthropic;
  anthropic.wire = kivo::fake::Wire::Anthropic;
  anthropic.pieces = {"Anthropic ", "answer"};
  anthropic.finish = "end_turn";
  anthropic_fake.set_default(kivo::fake::stream_reply(anthropic), kivo::fake::RouteFilter::Chat);
}

void Journey::TearDown() {
  // kivo's standard error goes to a file of the build tree; a failed journey shows it here too.
  if (kivo_ && HasFailure())
    std::fprintf(stderr, "kivo's standard error (%s):\n%s", kivo_->stderr_file().c_str(), kivo_stderr().c_str());
  if (kivo_) stop_kivo();
}

json Journey::settings_file() const {
  try {
    return json::parse(test_support::read_file(settings_path()));
  } catch (const json::exception&) {
    return nullptr;
  }
}

json Journey::base_settings() const {
  return {{"onboardingDone", true},
          {"providerId", "openai"},
          {"model", "gpt-4o-mini"},
          {"targetLang", "zh-CN"},
          {"customBaseUrl", openai_fake.url("/custom/v1")},
          {"providerBaseUrls",
           {{"openai", openai_fake.url("/v1")},
            {"anthropic", anthropic_fake.url("/v1")},
            {"ollama", openai_fake.url("/local/v1")}}},
          {"selectionHotkey", "Alt+Shift+T"},
          {"silentReplaceHotkey", "Alt+Shift+Y"},
          {"theme", "light"}};
}

void Journey::write_settings(const json& changes) {
  json s = base_settings();
  if (changes.is_object()) s.merge_patch(changes);  // ({} reaches here as null)
  test_support::write_file(settings_path(), s.dump(2));
}

void Journey::start_kivo(std::size_t windows, bool keys) {
  // On a busy machine WebKit can end the driver's automation session while kivo's pages are
  // still loading (kivo runs on; the driver then answers "invalid session id"). That is the
  // driver's link lost, not kivo failing to start: while kivo and every process it started
  // still run, kivo is ended and started again from the configuration folder as it was, at most
  // twice, and each restart is noted in the test's result. A kivo that died, or whose pages
  // never load, fails with the first error.
  const fs::path kept = home_ / ".config-before-start";
  fs::remove_all(kept);
  fs::copy(config(), kept, fs::copy_options::recursive);
  std::string first_error;
  for (int attempt = 1;; ++attempt) {
    kivo_ = std::make_unique<e2e::HostSession>(KIVO_BINARY);
    ASSERT_EQ(kivo_->why(), "") << first_error;
    try {
      refresh_handles(windows);
      break;
    } catch (const e2e::WebDriverError& e) {
      if (first_error.empty()) first_error = e.what();
      const std::string not_running = kivo_not_running(kivo_->driver_pid());
      if (attempt == 3 || e.message.find(": invalid session id:") == std::string::npos || !not_running.empty()) {
        FAIL() << "kivo's pages did not load: " << first_error
               << (not_running.empty() ? "" : "\n(" + not_running + ")")
               << (attempt > 1 ? "\nlast error: " + std::string(e.what()) : "");
      }
      const std::string restart = "kivo_restart_" + std::to_string(attempt);
      RecordProperty(restart, e.what());
      std::fprintf(stderr, "journey: %s: %s; kivo is started again\n", restart.c_str(), e.what());
    }
    end_lost_start();
    fs::remove_all(config());
    fs::copy(kept, config(), fs::copy_options::recursive);
  }
  fs::remove_all(kept);
  std::string labels;
  for (const auto& [label, handle] : handles_) labels += label + " ";
  labels += "; config: " + sh("ls " + config().string() + "; cat " + config().string() + "/settings.json*");
  ASSERT_EQ(handles_.size(), windows) << "kivo's windows did not load their pages: " << labels;
  const std::vector<pid_t> started = kivo_processes(kivo_->driver_pid());
  if (!started.empty()) kivo_pid_ = started.front();
  ASSERT_GT(kivo_pid_, 0) << "kivo's process was not found";
  kivo_->set_host_pid(kivo_pid_);
  if (!keys) return;
  for (const auto& [provider, key] : {std::pair{"openai", "sk-e2e-openai"}, {"anthropic", "sk-ant-e2e"}})
    ASSERT_EQ(invoke("compose", "save_api_key", {{"providerId", provider}, {"apiKey", key}}), json({{"ok", nullptr}}));
}

std::string Journey::kivo_stderr() const { return kivo_ ? test_support::read_file(kivo_->stderr_file()) : ""; }

void Journey::end_lost_start() {
  // The driver lets go of a kivo whose session it lost; without this it would outlive the
  // driver, hold the one-kivo lock and turn the next start away.
  // Ended while the driver, its parent, is there to reap it.
  for (pid_t pid : kivo_processes(kivo_->driver_pid())) {
    kill(pid, SIGKILL);
    eventually([&] { return !test_support::alive(pid); }, 10s);
  }
  kivo_.reset();
}

void Journey::refresh_handles(std::size_t count) { handles_ = driver().windows_by_label(count, 90s); }

void Journey::stop_kivo() {
  const pid_t pid = kivo_pid_;
  kivo_.reset();  // the session's end closes kivo; the pid is ended if it stays
  kivo_pid_ = -1;
  handles_.clear();
  if (pid > 0) eventually([&] { return !test_support::alive(pid); }, 15s);
}

void Journey::kill_kivo() {
  if (kivo_pid_ > 0) kill(kivo_pid_, SIGKILL);
  eventually([&] { return !test_support::alive(kivo_pid_); }, 10s);
  kivo_pid_ = -1;
  kivo_.reset();
  handles_.clear();
}

void Journey::term_kivo() {
  if (kivo_pid_ > 0) kill(kivo_pid_, SIGTERM);
  eventually([&] { return !test_support::alive(kivo_pid_); }, 30s);
  // The driver's session stays until the journey's end: kivo's standard error can still be read.
  kivo_pid_ = -1;
  handles_.clear();
}

json Journey::invoke(const std::string& label, const std::string& command, const json& args) {
  driver().switch_to(handles_.at(label));
  json reply = driver().execute_async(
      "const [cmd, args, done] = arguments;"
      "Promise.resolve().then(() => window.__KIVO__.invoke(cmd, args))"
      "  .then(r => done({ok: r === undefined ? null : r}), e => done({failed: String(e)}));",
      json::array({command, args}));
  // (A reply object holding "error" would read as WebDriver's own failure.)
  if (reply.is_object() && reply.contains("failed")) return {{"error", reply["failed"]}};
  return reply;
}

json Journey::wait_page(const std::string& label, const std::string& script,
                        const std::function<bool(const json&)>& ok, std::chrono::milliseconds limit) {
  driver().switch_to(handles_.at(label));
  json got;
  eventually(
      [&] {
        got = driver().execute(script);
        return ok(got);
      },
      limit);
  return got;
}

void Journey::watch_panel_text() {
  driver().switch_to(handles_.at("panel"));
  driver().execute(R"(
    window.__texts = [];
    // Errors shown from now on; the one already shown does not count. An error is its message,
    // without the labels of its remedy buttons, which would pad an empty message.
    window.__alerts = [];
    const message = (a) => (a ? (a.querySelector('p') ?? a).textContent : null);
    let alert = document.querySelector('[role=alert]');
    let alertText = message(alert);
    const note = () => {
      const t = document.querySelector('[data-translation]')?.textContent ?? '';
      if (t !== '' && window.__texts[window.__texts.length - 1] !== t) window.__texts.push(t);
      const a = document.querySelector('[role=alert]');
      if (a && (a !== alert || message(a) !== alertText)) window.__alerts.push(message(a));
      alert = a;
      alertText = message(a);
    };
    if (window.__observer) window.__observer.disconnect();
    window.__observer = new MutationObserver(note);
    window.__observer.observe(document.body, {subtree: true, childList: true, characterData: true});
  )");
}

json Journey::next_panel_error(std::chrono::milliseconds limit) {
  const json errors = wait_page("panel", "return window.__alerts ?? []",
                                [](const json& v) { return v.is_array() && !v.empty(); }, limit);
  return errors.is_array() && !errors.empty() ? errors.back() : json();
}

json Journey::panel_texts() {
  driver().switch_to(handles_.at("panel"));
  return driver().execute("return window.__texts ?? []");
}

json Journey::panel_view() {
  driver().switch_to(handles_.at("panel"));
  return driver().execute(R"(
    const text = (s) => document.querySelector(s)?.textContent ?? null;
    return {translation: text('[data-translation]'), error: text('[role=alert]'),
            warning: text('p.text-warning'), body: document.body.innerText};
  )");
}

::testing::AssertionResult Journey::panel_shows(const std::string& selector, std::chrono::milliseconds limit) {
  // The element's line boxes in the window's pixels, once the page has its text.
  const json boxes = wait_page("panel", "const selector = " + json(selector).dump() + R"(;
      const e = document.querySelector(selector);
      if (!e || !e.textContent.trim()) return null;
      // The boxes of the text itself, line by line (not of the elements around it).
      const boxes = [];
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        boxes.push(...range.getClientRects());
      }
      const scale = window.devicePixelRatio;
      return boxes.filter((r) => r.width > 0 && r.height > 0).map((r) =>
        [Math.round(r.left * scale), Math.round(r.top * scale), Math.round(r.width * scale),
         Math.round(r.height * scale)]);)",
                               [](const json& v) { return v.is_array() && !v.empty(); }, limit);
  if (!boxes.is_array() || boxes.empty())
    return ::testing::AssertionFailure() << "the panel's page has no text in " << selector;
  // The window follows its page at once; one that shows it only seconds later (as the panel did
  // on its first show while WebKit composited it on the GPU path) fails here.
  std::string png;
  std::vector<std::size_t> ink;
  const bool painted = eventually(
      [&] {
        png = e2e::x_window_png(kivo_pid_, "panel", 1s);
        ink.clear();
        bool all = !png.empty();
        for (const auto& box : boxes) {
          const e2e::PixelArea area{box[0], box[1], box[2], box[3]};
          ink.push_back(e2e::ink_pixels(png, area));
          // Drawn glyphs cover far more than a twentieth of their line's box.
          all = all && ink.back() * 20 >= static_cast<std::size_t>(area.width * area.height);
        }
        return all;
      },
      kFollowsPage);
  if (painted) return ::testing::AssertionSuccess();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path kept = fs::path(KIVO_SCREENSHOTS) / ("journey-" + std::string(info->name()) + "-unpainted.png");
  fs::create_directories(kept.parent_path());
  std::ofstream(kept, std::ios::binary) << png;
  std::string counts;
  for (std::size_t n : ink) counts += std::to_string(n) + " ";
  return ::testing::AssertionFailure() << "the panel's window does not show " << selector << " as its page does (line boxes "
                                       << boxes.dump() << ", ink pixels " << counts << "; capture " << kept << ")";
}

void Journey::screenshots(const std::string& label, const std::string& name) {
  const fs::path folder = KIVO_SCREENSHOTS;
  fs::create_directories(folder);
  driver().switch_to(handles_.at(label));
  const json theme = driver().execute("return document.documentElement.getAttribute('data-theme')");
  for (const char* t : {"light", "dark"}) {
    driver().execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({t}));
    // Past the theme's cross-fade.
    std::this_thread::sleep_for(400ms);
    std::ofstream(folder / ("journey-" + name + "-" + t + ".png"), std::ios::binary) << driver().window_png();
  }
  driver().execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({theme}));
}

}  // namespace kivo::journeys
