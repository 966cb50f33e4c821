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

#include "kivo/fake/sse.hpp"
#include "kivo_process.hpp"

namespace kivo::journeys {

std::string sh(const std::string& command) {
  std::string out = test_support::output_of(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

Child::Child(const std::vector<std::string>& argv) {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  in_ = to[1];
  out_ = fdopen(from[0], "r");
}

Child::~Child() {
  if (in_ >= 0) close(in_);  // the test programs end when their input closes
  if (pid_ > 0) {
    if (!eventually([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_) fclose(out_);
}

std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
  if (!out_) return std::nullopt;
  pollfd p{fileno(out_), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
  char buffer[4096];
  if (!std::fgets(buffer, sizeof buffer, out_)) return std::nullopt;
  std::string text(buffer);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void Child::send(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(in_, text.data(), text.size());
}

TextApp::TextApp() : child_({KIVO_TEXT_APP, "editable", "--class", "KivoTextApp"}) {
  ready_ = child_.line() == std::optional<std::string>("ready");
  if (!ready_) return;
  const std::string pid = std::to_string(child_.pid());
  eventually([&] {
    window_ = sh("xdotool search --onlyvisible --pid " + pid + " --name '^kivo text app$' 2>/dev/null | head -n 1");
    return !window_.empty();
  });
  ready_ = !window_.empty();
}

std::string TextApp::command(const std::string& line) {
  child_.send(line);
  return child_.line().value_or("");
}

std::string TextApp::entry() {
  const std::string answer = command("print entry");
  const auto colon = answer.find(':');
  return colon == std::string::npos ? "" : answer.substr(colon + 1);
}

void TextApp::select_all_of(const std::string& text) {
  sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null");
  command("set entry " + text);
  command("focus entry");
  // GTK counts characters, not bytes.
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  command("select entry 0 " + std::to_string(chars));
}

kivo::fake::Reply openai_answer(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  kivo::fake::StreamScript s;
  s.wire = kivo::fake::Wire::OpenAi;
  s.pieces = std::move(pieces);
  s.delay = gap;
  return kivo::fake::stream_reply(s);
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

std::vector<kivo::fake::RecordedRequest> chat_requests(const kivo::fake::FakeProvider& fake) {
  std::vector<kivo::fake::RecordedRequest> chats;
  for (auto& r : fake.requests())
    if (route_matches(kivo::fake::RouteFilter::Chat, r.route)) chats.push_back(std::move(r));
  return chats;
}

void Journey::SetUp() {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set (scripts/test.sh starts an X server)";
  if (!std::getenv("KIVO_TRAY_ITEMS")) GTEST_SKIP() << "not on the test desktop (run through desktop.sh)";
  for (const char* tool : {"/usr/bin/WebKitWebDriver", "/usr/bin/xdotool"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh)";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  home_ = fs::path(std::getenv("HOME")) / info->name();
  fs::remove_all(home_);
  fs::create_directories(config());
  // kivo finds its configuration folder here; WebKitWebDriver hands the environment on.
  setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  kivo::fake::StreamScript anthropic;
  anthropic.wire = kivo::fake::Wire::Anthropic;
  anthropic.pieces = {"Anthropic ", "answer"};
  anthropic.finish = "end_turn";
  anthropic_fake.set_default(kivo::fake::stream_reply(anthropic), kivo::fake::RouteFilter::Chat);
}

void Journey::TearDown() {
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
  kivo_ = std::make_unique<e2e::HostSession>(KIVO_BINARY);
  ASSERT_EQ(kivo_->error(), "");
  refresh_handles(windows);
  std::string labels;
  for (const auto& [label, handle] : handles_) labels += label + " ";
  labels += "; config: " + sh("ls " + config().string() + "; cat " + config().string() + "/settings.json*");
  ASSERT_EQ(handles_.size(), windows) << "kivo's windows did not load their pages: " << labels;
  // kivo is the driver's child; its web processes are kivo's.
  for (pid_t pid : test_support::process_tree(kivo_->driver_pid())) {
    if (pid != kivo_->driver_pid() && sh("cat /proc/" + std::to_string(pid) + "/comm 2>/dev/null") == "kivo") {
      kivo_pid_ = pid;
      break;
    }
  }
  ASSERT_GT(kivo_pid_, 0) << "kivo's process was not found";
  kivo_->set_host_pid(kivo_pid_);
  if (!keys) return;
  for (const auto& [provider, key] : {std::pair{"openai", "sk-e2e-openai"}, {"anthropic", "sk-ant-e2e"}})
    ASSERT_EQ(invoke("compose", "save_api_key", {{"providerId", provider}, {"apiKey", key}}), json({{"ok", nullptr}}));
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
    const note = () => {
      const t = document.querySelector('[data-translation]')?.textContent ?? '';
      if (t !== '' && window.__texts[window.__texts.length - 1] !== t) window.__texts.push(t);
    };
    if (window.__observer) window.__observer.disconnect();
    window.__observer = new MutationObserver(note);
    window.__observer.observe(document.body, {subtree: true, childList: true, characterData: true});
  )");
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

void Journey::screenshots(const std::string& label, const std::string& name) {
  const fs::path folder = KIVO_SCREENSHOTS;
  fs::create_directories(folder);
  driver().switch_to(handles_.at(label));
  const json theme = driver().execute("return document.documentElement.getAttribute('data-theme')");
  for (const char* t : {"light", "dark"}) {
    driver().execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({t}));
    // Past the theme's cross-fade.
    std::this_thread::sleep_for(400ms);
    std::ofstream(folder / ("journey-" + name + "-" + t + ".png"), std::ios::binary) << driver().screenshot_png();
  }
  driver().execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({theme}));
}

void xdotool(const std::string& args) { sh("xdotool " + args + " 2>/dev/null"); }

std::string visible_window(const std::string& title) {
  return sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
}

}  // namespace kivo::journeys
