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

bool replacement_ended(const json& text) {
  const std::string shown = text.is_string() ? text.get<std::string>() : "";
  return shown.find("原文已替换") != std::string::npos || shown.find("写回原文失败") != std::string::npos ||
         shown.find("已放弃替换") != std::string::npos || shown.find("译文已粘贴") != std::string::npos;
}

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
  e2e::LoadedHost started = e2e::start_with_pages(KIVO_BINARY, {}, windows, 90s, config());
  e2e::record_restarts(started);
  kivo_ = std::move(started.session);
  handles_ = std::move(started.handles);
  ASSERT_EQ(kivo_->missing(), "");
  ASSERT_EQ(started.error, "") << "config: " << sh("ls " + config().string() + "; cat " + config().string() + "/settings.json*");
  kivo_pid_ = kivo_->host_pid();
  ASSERT_GT(kivo_pid_, 0) << "kivo's process was not found";
  if (!keys) return;
  for (const auto& [provider, key] : {std::pair{"openai", "sk-e2e-openai"}, {"anthropic", "sk-ant-e2e"}})
    ASSERT_EQ(invoke("compose", "save_api_key", {{"providerId", provider}, {"apiKey", key}}), json({{"ok", nullptr}}));
}

std::string Journey::kivo_stderr() const { return kivo_ ? test_support::read_file(kivo_->stderr_file()) : ""; }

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
    // (Its error goes by "alert": a reply object holding "error" would read as WebDriver's own failure.)
    return {translation: text('[data-translation]'), alert: text('[role=alert]'),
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
