// The pages inside the real application (`kivo --automation`) under the X
// display of scripts/test.sh: keys pressed on the X server as the page sees
// them and reads them as hotkeys, and Chinese and Japanese texts drawn with
// the stylesheet's fonts. Screenshots go to the build tree for a person to
// look at; nothing compares their pixels.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "host_session.hpp"
#include "started_host.hpp"
#include "webdriver.hpp"
#include "x_capture.hpp"

using kivo::e2e::WebDriver;
using kivo::e2e::WebDriverError;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Standard output of a shell command line; "" when it fails to run.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

class PagesInKivo : public ::testing::Test {
 protected:
  static inline std::unique_ptr<kivo::e2e::HostSession> session;
  static inline WebDriver* driver = nullptr;  // the session's
  static inline std::map<std::string, std::string> handles;  // window label -> WebDriver handle
  static inline std::string skip_reason;  // a tool or the display missing: the tests skip
  static inline fs::path home;

  static void SetUpTestSuite() {
    if (access("/usr/bin/xdotool", X_OK) != 0) {
      skip_reason = "/usr/bin/xdotool is not installed (scripts/setup.sh)";
      return;
    }
    // kivo keeps its files and its single-instance marks in a home of its own.
    char pattern[] = "/tmp/kivo-pages-e2e.XXXXXX";
    home = mkdtemp(pattern);
    // A returning user: the welcome guide, once finished, does not open over the pages under test.
    const fs::path config = home / ".config/app.kivo.desktop";
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << R"({"onboardingDone": true})";
    // The windows kivo keeps for its lifetime, found by their pages' own labels.
    // kivo failing fails the run (gtest then skips the suite's tests).
    if (!kivo::e2e::keep_started(
            kivo::e2e::start_with_pages(KIVO_BINARY, kivo::e2e::private_home_environment(home), 3, 60s, config),
            session, handles, skip_reason, "kivo's three windows did not load their pages"))
      return;
    driver = &session->driver();
  }

  static void TearDownTestSuite() {
    session.reset();  // ends kivo and the driver
    driver = nullptr;
    if (!home.empty()) fs::remove_all(home);
  }

  void SetUp() override {
    if (!skip_reason.empty()) KIVO_SKIP_MISSING() << skip_reason;
    ASSERT_NE(driver, nullptr) << "kivo did not start";
    ASSERT_TRUE(driver->has_session());
  }

  // Shows the compose window on screen and gives it the keyboard focus.
  void show_compose() {
    driver->switch_to(handles.at("compose"));
    driver->set_window_rect(120, 120, 640, 420);
    std::string window;
    for (int i = 0; i < 300 && window.empty(); ++i) {
      window = run("xdotool search --onlyvisible --name '^kivo 撰写$' 2>/dev/null | head -n 1");
      while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
      if (window.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(window.empty()) << "the compose window is not mapped";
    run("xdotool windowactivate --sync " + window);
  }

  // invoke(command, args) in the window's page: {ok: reply} or {err: error}.
  json invoke(const std::string& label, const std::string& command, const json& args = json::object()) {
    driver->switch_to(handles.at(label));
    return driver->execute_async(
        "const [cmd, args, done] = arguments;"
        "window.__KIVO__.invoke(cmd, args).then(r => done({ok: r}), e => done({err: e}));",
        json::array({command, args}));
  }

  json wait_for(const std::string& script, const std::function<bool(const json&)>& ok) {
    json got;
    for (int i = 0; i < 600; ++i) {
      got = driver->execute(script);
      if (ok(got)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }
};

TEST_F(PagesInKivo, SuperKeysReachThePageAsTheHotkeyTexts) {
  // The hotkey module's own exports, loaded by the path the compare page preloads.
  driver->switch_to(handles.at("compare"));
  json module = driver->execute(
      "return [...document.querySelectorAll('link[rel=modulepreload]')]"
      ".map(l => l.href).find(h => h.includes('/assets/hotkey-format-')) || null");
  ASSERT_TRUE(module.is_string());

  show_compose();
  json listening = driver->execute_async(R"(
    const [href, done] = arguments;
    import(href).then((m) => {
      const supers = m.createSuperKeys();
      const taps = m.createDoubleTapDetector();
      const seen = (window.__seen = { keys: [], combos: [], taps: [] });
      const on = (e) => {
        supers.update(e.type, e.code);
        seen.keys.push(e.type + " " + e.code + (e.metaKey ? " meta" : ""));
        if (e.type === "keydown") {
          const capture = m.captureCombo(e, supers.held());
          if (capture.kind === "combo") seen.combos.push(capture.value);
          taps.down(e.code, e.timeStamp);
        } else {
          const tap = taps.up(e.code, e.timeStamp);
          if (tap) seen.taps.push(tap);
        }
        e.preventDefault();
      };
      addEventListener("keydown", on, true);
      addEventListener("keyup", on, true);
      done(true);
    }, (e) => done(String(e)));
  )",
                                                json::array({module}));
  ASSERT_EQ(listening, json(true));

  run("xdotool key super+k");
  json seen = wait_for("return window.__seen", [](const json& s) { return s["keys"].size() >= 4; });
  EXPECT_EQ(seen["combos"], json::array({"Cmd+K"})) << seen.dump();
  EXPECT_EQ(seen["taps"], json::array()) << seen.dump();

  // Two quick taps of Super_R's own key (134): xdotool's Super_R by name would
  // press Super_L with it. One xdotool run keeps the timing tight.
  driver->execute("window.__seen.keys = []; window.__seen.combos = []; window.__seen.taps = [];");
  run("xdotool keydown 134 sleep 0.04 keyup 134 sleep 0.1 keydown 134 sleep 0.04 keyup 134");
  seen = wait_for("return window.__seen", [](const json& s) { return s["keys"].size() >= 4; });
  EXPECT_EQ(seen["taps"], json::array({"RightCmd RightCmd"})) << seen.dump();
  EXPECT_EQ(seen["combos"], json::array()) << seen.dump();
}

TEST_F(PagesInKivo, ChineseAndJapaneseTextsDrawWithCjkGlyphs) {
  show_compose();
  const fs::path folder = KIVO_SCREENSHOTS;
  fs::create_directories(folder);
  // The welcome texts of the zh-CN and ja tables.
  for (const auto& [locale, lines] :
       {std::pair{"zh-CN", json::array({"欢迎使用 kivo", "选中任何地方的文字，译文出现在附近的浮窗里"})},
        std::pair{"ja", json::array({"kivo へようこそ", "どこでもテキストを選ぶと、近くのパネルに訳文が出ます"})}}) {
    json drawn = driver->execute(R"(
      const [lines] = arguments;
      let box = document.getElementById("cjk");
      if (!box) {
        box = document.createElement("div");
        box.id = "cjk";
        box.className = "rounded-card border border-border bg-background-surface text-text-primary shadow-theme-lg";
        // Over the page, which fills the window, so the picture shows it.
        box.style.cssText = "position: fixed; left: 16px; right: 16px; top: 96px; padding: 16px; font-size: 20px";
        document.getElementById("root").append(box);
      }
      box.replaceChildren(...lines.map((text) => {
        const p = document.createElement("p");
        p.textContent = text;
        return p;
      }));
      // A CJK face draws every ideograph and kana one em wide; a missing
      // glyph's box or another script's face does not.
      const style = getComputedStyle(box);
      const context = document.createElement("canvas").getContext("2d");
      context.font = style.fontSize + " " + style.fontFamily;
      const narrow = [...lines.join("")]
        .filter((c) => c.codePointAt(0) >= 0x3000)
        .filter((c) => Math.abs(context.measureText(c).width - parseFloat(style.fontSize)) > 0.5);
      return { narrow, theme: document.documentElement.getAttribute("data-theme") || "dark" };
    )",
                                 json::array({lines}));
    EXPECT_EQ(drawn["narrow"], json::array()) << locale << ": " << drawn.dump();
    std::this_thread::sleep_for(400ms);  // past the theme cross-fade
    const std::string png = driver->window_png();
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    std::ofstream(folder / ("compose-" + std::string(locale) + "-" + drawn["theme"].get<std::string>() + ".png"),
                  std::ios::binary)
        << png;
  }
}

TEST_F(PagesInKivo, ThePagesCommandsReachTheApplication) {
  // A read on the main thread, a file command on the ordered queue, and a window command.
  json settings = invoke("compare", "get_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"].size(), 35u);
  EXPECT_EQ(settings["ok"]["onboardingDone"], true);
  EXPECT_EQ(invoke("compare", "glossary_list"), json({{"ok", json::array()}}));

  show_compose();
  ASSERT_FALSE(run("xdotool search --onlyvisible --name '^kivo 撰写$'").empty());
  EXPECT_EQ(invoke("compose", "hide_compose"), json({{"ok", nullptr}}));
  bool hidden = false;
  for (int i = 0; i < 300 && !hidden; ++i) {
    hidden = run("xdotool search --onlyvisible --name '^kivo 撰写$' 2>/dev/null").empty();
    if (!hidden) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(hidden) << "hide_compose left the compose window on screen";

  // Refused before anything runs: an unknown name, a wrong argument.
  json unknown = invoke("compare", "no_such_command");
  EXPECT_TRUE(unknown.contains("err")) << unknown.dump();
  json wrong = invoke("compare", "panel_set_pinned", {{"pinned", "yes"}});
  ASSERT_TRUE(wrong.contains("err")) << wrong.dump();
  EXPECT_NE(wrong["err"].get<std::string>().find("pinned"), std::string::npos) << wrong.dump();
  EXPECT_EQ(invoke("compare", "panel_pinned"), json({{"ok", false}}));
}

TEST_F(PagesInKivo, ThePanelPinsHidesAndOpensTheSettingsThroughKivo) {
  auto visible = [](const std::string& title) {
    return !run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
  };
  auto until = [](const std::function<bool()>& ok) {
    for (int i = 0; i < 600; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  driver->switch_to(handles.at("panel"));
  driver->set_window_rect(200, 200, 420, 260);
  ASSERT_TRUE(until([&] { return visible("kivo"); })) << "the panel is not on screen";
  // Before any translation: the header's pin, settings and hide buttons only.
  ASSERT_EQ(wait_for("return [...document.querySelectorAll('main button')].filter(b => !b.closest('[hidden]')).length",
                     [](const json& n) { return n == 3; }),
            json(3));
  const fs::path folder = KIVO_SCREENSHOTS;
  fs::create_directories(folder);
  json shown = driver->execute("return document.documentElement.getAttribute('data-theme') || 'dark'");
  std::ofstream(folder / ("panel-idle-kivo-" + shown.get<std::string>() + ".png"), std::ios::binary)
      << driver->window_png();

  // The pin button flips kivo's own flag and shows what it replies.
  const std::string pin = "document.querySelector('header button[aria-pressed]')";
  driver->execute(pin + ".click()");
  EXPECT_EQ(wait_for("return " + pin + ".getAttribute('aria-pressed')", [](const json& v) { return v == "true"; }),
            json("true"));
  EXPECT_EQ(invoke("panel", "panel_pinned"), json({{"ok", true}}));
  driver->execute(pin + ".click()");
  EXPECT_EQ(wait_for("return " + pin + ".getAttribute('aria-pressed')", [](const json& v) { return v == "false"; }),
            json("false"));

  // Escape with nothing streaming hides the panel.
  driver->send_keys("header button[aria-pressed]", "\ue00c");
  EXPECT_TRUE(until([&] { return !visible("kivo"); })) << "Escape left the panel on screen";

  // The settings button opens the settings window.
  driver->execute("document.querySelectorAll('header button')[1].click()");
  EXPECT_TRUE(until([&] { return visible("kivo 设置"); })) << "the settings window did not open";
}

}  // namespace
