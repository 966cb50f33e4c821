// The welcome guide and the settings window inside the real application
// (`kivo --automation`), driven by the keyboard of the X display: a fresh
// configuration opens the guide by itself; what the pages save is read back
// from the files kivo writes. The fake model provider stands in for OpenAI and
// Ollama; the keyring is the private session's (with-keyring.sh). Screenshots
// go to the build tree for a person to look at; nothing compares their pixels.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kivo/fake/provider.hpp"
#include "webdriver.hpp"

using kivo::e2e::WebDriver;
using kivo::e2e::WebDriverError;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json read_json(const fs::path& p) {
  try {
    return json::parse(read_file(p));
  } catch (const json::exception&) {
    return nullptr;
  }
}

class SettingsInKivo : public ::testing::Test {
 protected:
  static inline std::unique_ptr<WebDriver> driver;
  static inline std::unique_ptr<kivo::fake::FakeProvider> provider;
  static inline std::map<std::string, std::string> handles;  // window label -> WebDriver handle
  static inline std::string skip_reason;
  static inline pid_t driver_pid = -1;
  static inline fs::path home;
  // The commands kivo does not answer yet that the guide's walk and the
  // settings window's saves need ("" when it answers them all).
  static inline std::string guide_missing;
  static inline std::string settings_missing;

  static fs::path config() { return home / ".config/app.kivo.desktop"; }
  static fs::path settings_file() { return config() / "settings.json"; }

  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) {
      skip_reason = "DISPLAY is not set (scripts/test.sh starts an X server)";
      return;
    }
    for (const char* tool : {"/usr/bin/WebKitWebDriver", "/usr/bin/xdotool"}) {
      if (access(tool, X_OK) != 0) {
        skip_reason = std::string(tool) + " is not installed (scripts/setup.sh)";
        return;
      }
    }
    provider = std::make_unique<kivo::fake::FakeProvider>();
    char pattern[] = "/tmp/kivo-settings-e2e.XXXXXX";
    home = mkdtemp(pattern);
    // A first start (the guide is not finished), with OpenAI and Ollama
    // answered by the fake provider and a model that is not OpenAI's default.
    fs::create_directories(config());
    std::ofstream(settings_file()) << json{{"onboardingDone", false},
                                           {"model", "gpt-4o"},
                                           {"providerBaseUrls",
                                            {{"openai", provider->url("/v1")}, {"ollama", provider->url("/v1")}}}}
                                          .dump();
    int port = kivo::e2e::free_loopback_port();
    driver_pid = fork();
    if (driver_pid == 0) {
      const std::string h = home.string();
      for (auto [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"},
                               {"XDG_CACHE_HOME", "/.cache"}, {"XDG_RUNTIME_DIR", "/run"}}) {
        fs::create_directories(h + sub);
        setenv(name, (h + sub).c_str(), 1);
      }
      chmod((h + "/run").c_str(), 0700);
      std::string arg = "--port=" + std::to_string(port);
      execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    driver = std::make_unique<WebDriver>("http://127.0.0.1:" + std::to_string(port));
    for (int i = 0; i < 100 && !driver->ready(); ++i) std::this_thread::sleep_for(100ms);
    if (!driver->ready()) {
      skip_reason = "WebKitWebDriver did not start";
      return;
    }
    driver->new_session({{"alwaysMatch",
                          {{"webkitgtk:browserOptions",
                            {{"binary", KIVO_BINARY}, {"args", json::array({"--automation"})}}}}}});
    // The three kept windows and the guide, which opens by itself.
    try {
      handles = driver->windows_by_label(4, 60s);
      if (handles.count("onboarding") == 0) return;
      driver->switch_to(handles.at("onboarding"));
      // The commands the guide needs, asked in ways that change nothing: one that kivo does
      // not know fails the guide's tests with its name.
      for (const auto& [command, args] : std::map<std::string, json>{{"accessibility_trusted", json::object()},
                                                                      {"ocr_permission", json::object()},
                                                                      {"quick_translate", {{"text", ""}}},
                                                                      {"get_settings", json::object()}}) {
        const json reply = invoke(command, args);
        if (reply.is_object() && reply.value("error", "").find(" not found") != std::string::npos)
          guide_missing += (guide_missing.empty() ? "" : ", ") + command;
      }
      settings_missing = invoke("get_settings").is_object() ? "" : "get_settings";
    } catch (const WebDriverError& e) {
      skip_reason = "WebDriver: " + e.message;
    }
  }

  static void TearDownTestSuite() {
    if (driver && driver->has_session()) {
      try {
        driver->delete_session();  // ends kivo
      } catch (const WebDriverError&) {
      }
    }
    if (driver_pid > 0) {
      kill(driver_pid, SIGTERM);
      waitpid(driver_pid, nullptr, 0);
    }
    provider.reset();
    if (!home.empty()) fs::remove_all(home);
  }

  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    ASSERT_TRUE(driver->has_session());
  }

  // The settings window, opened as the guide's link does it; found by its label.
  void show_settings() {
    if (handles.count("settings") == 0) {
      driver->switch_to(handles.at("compose"));
      ASSERT_EQ(invoke("open_settings"), json(nullptr));
      handles = driver->windows_by_label(4, 30s);
      ASSERT_EQ(handles.count("settings"), 1u) << "the settings window did not open";
    }
    driver->switch_to(handles.at("settings"));
    activate("kivo 设置");
    wait_for("return document.querySelector('nav') !== null", [](const json& v) { return v == json(true); });
  }

  // A command of the current page's window; its reply, or {"error": text}.
  static json invoke(const std::string& command, const json& args = json::object()) {
    driver->execute(R"(
      const [command, args] = arguments;
      window.__reply = null;
      // Through a promise: a refusal may also come as an exception.
      Promise.resolve().then(() => window.__KIVO__.invoke(command, args)).then(
        (r) => (window.__reply = { ok: r === undefined ? null : r }),
        (e) => (window.__reply = { failed: String(e) }));
    )",
                    json::array({command, args}));
    for (int i = 0; i < 100; ++i) {
      json reply = driver->execute("return window.__reply");
      // (A reply object holding "error" would read as WebDriver's own failure.)
      if (reply.is_object()) return reply.contains("ok") ? reply["ok"] : json{{"error", reply["failed"]}};
      std::this_thread::sleep_for(100ms);
    }
    return json{{"error", "no reply to " + command}};
  }

  // The X window whose title is exactly this, raised and focused for the keys.
  static void activate(const std::string& title) {
    std::string window;
    for (int i = 0; i < 50 && window.empty(); ++i) {
      window = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
      if (window.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(window.empty()) << "no visible window titled " << title;
    run("xdotool windowactivate --sync " + window);
  }

  static void keys(const std::string& sequence) { run("xdotool key --delay 60 " + sequence); }

  // Presses Tab until the element with this id has the focus.
  static void tab_to(const std::string& id) {
    for (int i = 0; i < 40; ++i) {
      if (driver->execute("return document.activeElement && document.activeElement.id") == json(id)) return;
      keys("Tab");
    }
    FAIL() << "Tab never reached #" << id << " (focus: "
           << driver->execute("return [document.hasFocus(), document.body.innerText.slice(0, 200)]")
           << ", active window: " << run("xdotool getactivewindow getwindowname 2>&1") << ")";
  }

  // Waits are long: the suite shares a busy machine.
  // Puts the keyboard focus on a control without walking to it (the keys that
  // follow are what the test is about).
  static void focus(const std::string& id) {
    driver->execute("document.getElementById(arguments[0]).focus()", json::array({id}));
  }

  static json wait_for(const std::string& script, const std::function<bool(const json&)>& ok, int tenths = 200) {
    json got;
    for (int i = 0; i < tenths; ++i) {
      got = driver->execute(script);
      if (ok(got)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  static json wait_for_file(const std::function<bool(const json&)>& ok) {
    json got;
    for (int i = 0; i < 200; ++i) {
      got = read_json(settings_file());
      if (got.is_object() && ok(got)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  // The page in both themes, past the theme cross-fade.
  static void screenshots(const std::string& name) {
    const fs::path folder = KIVO_SCREENSHOTS;
    fs::create_directories(folder);
    const std::string theme = driver->execute("return document.documentElement.getAttribute('data-theme')");
    for (const char* t : {"light", "dark"}) {
      driver->execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({t}));
      std::this_thread::sleep_for(400ms);
      std::ofstream(folder / (name + "-" + t + ".png"), std::ios::binary) << driver->screenshot_png();
    }
    driver->execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({theme}));
  }

  static std::string text_of(const std::string& selector) {
    json t = driver->execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                             json::array({selector}));
    return t.is_string() ? t.get<std::string>() : "";
  }
};

TEST_F(SettingsInKivo, TheGuideOpensByItselfOnAFreshConfiguration) {
  ASSERT_EQ(handles.count("onboarding"), 1u) << "the welcome guide did not open by itself";
  driver->switch_to(handles.at("onboarding"));
  activate("欢迎使用 kivo");
  EXPECT_EQ(guide_missing, "") << "kivo does not answer these commands of the guide";
}

TEST_F(SettingsInKivo, TheGuideByKeyboardFromWelcomeToFinish) {
  ASSERT_EQ(guide_missing, "") << "kivo does not answer these commands of the guide";
  driver->switch_to(handles.at("onboarding"));
  activate("欢迎使用 kivo");
  wait_for("return document.querySelector('header h1') !== null", [](const json& v) { return v == json(true); });
  screenshots("onboarding-welcome");

  tab_to("kivo-onboarding-next");
  keys("Return");
  screenshots("onboarding-languages");
  tab_to("kivo-onboarding-target");
  keys("Down");  // 简体中文 -> 繁體中文
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("targetLang", "") == "zh-TW"; }).value("targetLang", ""),
            "zh-TW");
  tab_to("kivo-onboarding-next");
  keys("Return");

  screenshots("onboarding-model");
  tab_to("kivo-onboarding-key");
  run("xdotool type --delay 30 sk-e2e-key");
  keys("Tab Return");  // Enter on save
  EXPECT_EQ(wait_for("return document.querySelector('[role=status]')?.textContent ?? null",
                     [](const json& v) { return v == json("已保存 OpenAI 的 Key"); }),
            json("已保存 OpenAI 的 Key"));
  EXPECT_EQ(invoke("key_status", {{"providerId", "openai"}}), json(true));
  // The guide switched to the provider's default model.
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("model", "") == "gpt-4o-mini"; }).value("model", ""),
            "gpt-4o-mini");
  // The fake Ollama's models are found; with a key saved, the provider stays.
  tab_to("kivo-onboarding-detect");
  keys("Return");
  EXPECT_EQ(wait_for("return document.querySelector('[role=status]')?.textContent ?? null",
                     [](const json& v) { return v.is_string() && v.get<std::string>().rfind("检测到本机模型", 0) == 0; }),
            json("检测到本机模型：fake-model"));
  EXPECT_EQ(read_json(settings_file()).value("providerId", ""), "openai");
  tab_to("kivo-onboarding-next");
  keys("Return");

  screenshots("onboarding-permissions");
  EXPECT_EQ(text_of("section h2 + span"), "已授权");  // the X display is reachable
  tab_to("kivo-onboarding-next");
  keys("Return");

  screenshots("onboarding-practice");
  tab_to("kivo-onboarding-practice");
  keys("Return");
  EXPECT_EQ(wait_for("return document.querySelector('[role=status]')?.textContent ?? null",
                     [](const json& v) { return v == json("浮窗应该已经出现了——那是真实的翻译结果"); }),
            json("浮窗应该已经出现了——那是真实的翻译结果"));
  // The practice sentence went to the fake OpenAI with the saved key.
  bool asked = false;
  for (int i = 0; i < 80 && !asked; ++i) {
    for (const auto& r : provider->requests())
      if (r.route == kivo::fake::Route::OpenAiChat && r.header("authorization") == "Bearer sk-e2e-key" &&
          r.body.find("The quick brown fox") != std::string::npos)
        asked = true;
    if (!asked) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(asked) << "no translation request reached the fake provider";

  activate("欢迎使用 kivo");  // the panel opened beside it
  tab_to("kivo-onboarding-finish");
  keys("Return");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("onboardingDone", false); }).value("onboardingDone", false),
            true);
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    closed = run("xdotool search --onlyvisible --name '^欢迎使用 kivo$' 2>/dev/null").empty();
    if (!closed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed) << "the guide's window is still open";
}

TEST_F(SettingsInKivo, TabsByKeysAndTheAppearanceReachesEveryWindow) {
  ASSERT_EQ(settings_missing, "") << "kivo does not answer the settings commands";
  ASSERT_NO_FATAL_FAILURE(show_settings());
  screenshots("settings-general");
  // Tab to the Translate tab's button and press Enter; then back to General.
  tab_to("pref-tab-translate");
  keys("Return");
  EXPECT_EQ(text_of("nav [aria-current=page]"), "翻译");
  tab_to("pref-tab-general");
  keys("Return");

  // Theme: Dark by arrow keys on the select.
  focus("pref-theme");
  keys("Down Down");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("theme", "") == "dark"; }).value("theme", ""), "dark");
  focus("pref-scale");
  keys("Down");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("uiScale", 0.0) == 1.25; }).value("uiScale", 0.0), 1.25);
  focus("pref-locale");
  keys("Down Down Down");  // 跟随系统 -> 简体中文 -> 繁體中文 -> English
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("locale", "") == "en"; }).value("locale", ""), "en");
  EXPECT_EQ(wait_for("return document.querySelector('nav [aria-current=page]').textContent",
                     [](const json& v) { return v == json("General"); }),
            json("General"));
  const json ratio_here = driver->execute("return window.outerWidth / window.innerWidth");
  for (const char* label : {"settings", "compose", "panel"}) {
    driver->switch_to(handles.at(label));
    EXPECT_EQ(wait_for("return document.documentElement.getAttribute('data-theme')",
                       [](const json& v) { return v == json("dark"); }),
              json("dark"))
        << label;
  }
  EXPECT_GT(ratio_here.get<double>(), 1.2) << "the settings page is not zoomed to 125 %";
  // Back to the defaults for the tests after this one.
  driver->switch_to(handles.at("settings"));
  ASSERT_TRUE(invoke("save_settings", {{"settings", [] {
                       json s = read_json(settings_file());
                       s["theme"] = "light";
                       s["locale"] = "zh-CN";
                       s["uiScale"] = 1.0;
                       return s;
                     }()}}).is_object());
}

TEST_F(SettingsInKivo, TheLoginSwitchWritesAndRemovesTheAutostartFile) {
  ASSERT_EQ(settings_missing, "") << "kivo does not answer the settings commands";
  ASSERT_NO_FATAL_FAILURE(show_settings());
  const fs::path entry = home / ".config/autostart/app.kivo.desktop.desktop";
  driver->execute("document.querySelector('[role=switch]').focus()");
  keys("space");
  for (int i = 0; i < 50 && !fs::exists(entry); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("launchAtLogin", false); }).value("launchAtLogin", false),
            true);
  keys("space");
  for (int i = 0; i < 50 && fs::exists(entry); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(wait_for_file([](const json& s) { return !s.value("launchAtLogin", true); }).value("launchAtLogin", true),
            false);
}

TEST_F(SettingsInKivo, ExportThenImportOfTheSameFileReportsItsSummary) {
  ASSERT_EQ(settings_missing, "") << "kivo does not answer the settings commands";
  ASSERT_NO_FATAL_FAILURE(show_settings());
  focus("pref-export");
  keys("Return");
  const fs::path exported = home / "Downloads/kivo-config.json";
  EXPECT_EQ(wait_for("return document.getElementById('pref-import-path').value",
                     [&](const json& v) { return v == json(exported.string()); }),
            json(exported.string()));
  EXPECT_TRUE(fs::exists(exported));
  focus("pref-import");
  keys("Return");
  // The import row's line reports the summary of the file just exported.
  const std::string line =
      "return document.getElementById('pref-import').closest('.px-4').querySelector('p.text-xs').textContent";
  EXPECT_EQ(wait_for(line, [](const json& v) { return v.is_string() && v.get<std::string>().rfind("已导入", 0) == 0; }),
            json("已导入（格式 v1）：自建风格 0 条，术语表 0 个。"));
  screenshots("settings-general-imported");
}

TEST_F(SettingsInKivo, HotkeysAreRecordedIntoTheSettingsFile) {
  ASSERT_EQ(settings_missing, "") << "kivo does not answer the settings commands";
  ASSERT_NO_FATAL_FAILURE(show_settings());
  tab_to("pref-tab-translate");
  keys("Return");
  // Escape records nothing.
  focus("pref-selectionHotkey");
  keys("Return");
  EXPECT_EQ(wait_for("return document.getElementById('pref-selectionHotkey').getAttribute('aria-pressed')",
                     [](const json& v) { return v == json("true"); }),
            json("true"));
  keys("BackSpace");  // a key no hotkey may use: the warning shows and recording goes on
  screenshots("settings-hotkey-recording");
  keys("Escape");
  EXPECT_EQ(wait_for("return document.getElementById('pref-selectionHotkey').getAttribute('aria-pressed')",
                     [](const json& v) { return v == json("false"); }),
            json("false"));
  EXPECT_EQ(read_json(settings_file()).value("selectionHotkey", ""), "Ctrl Ctrl");

  keys("Return");
  keys("ctrl+alt+k");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("selectionHotkey", "") == "Ctrl+Alt+K"; })
                .value("selectionHotkey", ""),
            "Ctrl+Alt+K");

  // Two quick taps of Super_R's own key (134).
  focus("pref-speakHotkey");
  keys("Return");
  run("xdotool keydown 134 sleep 0.04 keyup 134 sleep 0.1 keydown 134 sleep 0.04 keyup 134");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("speakHotkey", "") == "RightCmd RightCmd"; })
                .value("speakHotkey", ""),
            "RightCmd RightCmd");
}

}  // namespace
