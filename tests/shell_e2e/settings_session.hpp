// The settings window inside the real application (`kivo --automation`)
// through WebKitWebDriver, with the keyboard of the X display, for the end-to-end
// suites of the settings page: a private home, the fake model provider, and
// helpers to read back what kivo writes. Screenshots go to the build tree for a
// person to look at; nothing compares their pixels.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "host_session.hpp"
#include "kivo/fake/provider.hpp"
#include "started_host.hpp"
#include "webdriver.hpp"

namespace kivo::e2e::settings {

using kivo::e2e::WebDriver;
using kivo::e2e::WebDriverError;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


// Standard output of a shell command line; "" when it fails to run.
inline std::string run(const std::string& command) { return kivo::e2e::command_output(command); }

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline json read_json(const fs::path& p) {
  try {
    return json::parse(read_file(p));
  } catch (const json::exception&) {
    return nullptr;
  }
}

class SettingsSession : public ::testing::Test {
 protected:
  static inline std::unique_ptr<kivo::e2e::HostSession> session;
  static inline WebDriver* driver = nullptr;  // the session's
  static inline std::unique_ptr<kivo::fake::FakeProvider> provider;
  static inline std::map<std::string, std::string> handles;  // window label -> WebDriver handle
  static inline std::string skip_reason;  // a tool or the display missing: the tests skip
  static inline fs::path home;

  static fs::path config() { return home / ".config/app.kivo.desktop"; }
  // What kivo handed to the desktop's opener (xdg-open), one line per start; nothing is opened.
  static fs::path opened_log() { return home / "xdg-open.log"; }
  static fs::path settings_file() { return config() / "settings.json"; }

  // Starts `kivo --automation` through WebKitWebDriver on a fresh configuration
  // whose settings.json holds what `first_settings` makes (the fake provider
  // exists by then), and waits until `windows` pages have loaded. False when it
  // could not: with skip_reason set when the machine lacks a tool or the display,
  // with a failure of the suite added when kivo failed.
  static bool start(const std::function<json()>& first_settings, std::size_t windows) {
    // The session checks the display and the driver; the keys come from xdotool.
    if (access("/usr/bin/xdotool", X_OK) != 0) {
      skip_reason = "/usr/bin/xdotool is not installed (scripts/setup.sh)";
      return false;
    }
    provider = std::make_unique<kivo::fake::FakeProvider>();
    char pattern[] = "/tmp/kivo-settings-e2e.XXXXXX";
    home = mkdtemp(pattern);
    fs::create_directories(config());
    std::ofstream(settings_file()) << first_settings().dump();
    // From here on what goes wrong is kivo's failure: a failure added here fails the run (gtest
    // then skips the suite's tests).
    auto environment = kivo::e2e::private_home_environment(home);
    // A logging stand-in for the desktop's opener, first on kivo's PATH: links and help pages
    // are recorded, not opened in a browser.
    fs::create_directories(home / "bin");
    std::ofstream(home / "bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened_log().string() << "'\n";
    fs::permissions(home / "bin/xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    environment["PATH"] = (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
    if (!kivo::e2e::keep_started(kivo::e2e::start_with_pages(KIVO_BINARY, environment, windows, 60s, config()),
                                 session, handles, skip_reason, "kivo's pages did not load"))
      return false;
    driver = &session->driver();
    return true;
  }

  static void TearDownTestSuite() {
    session.reset();  // ends kivo and the driver
    driver = nullptr;
    provider.reset();
    if (!home.empty()) fs::remove_all(home);
  }

  void SetUp() override {
    if (!skip_reason.empty()) KIVO_SKIP_MISSING() << skip_reason;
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
    for (int i = 0; i < 600; ++i) {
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
    for (int i = 0; i < 300 && window.empty(); ++i) {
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
      // The next look waits for the press to land: on a loaded machine the focus moves a moment later.
      driver->execute("window.__tabFrom = document.activeElement");
      keys("Tab");
      wait_for("return document.activeElement !== window.__tabFrom", [](const json& v) { return v == json(true); }, 50);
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

  static json wait_for(const std::string& script, const std::function<bool(const json&)>& ok, int tenths = 600) {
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
    for (int i = 0; i < 600; ++i) {
      got = read_json(settings_file());
      if (got.is_object() && ok(got)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  // The page in each theme (light and dark unless named), past the theme cross-fade.
  static void screenshots(const std::string& name, std::initializer_list<const char*> themes = {"light", "dark"}) {
    const fs::path folder = KIVO_SCREENSHOTS;
    fs::create_directories(folder);
    const std::string theme = driver->execute("return document.documentElement.getAttribute('data-theme')");
    for (const char* t : themes) {
      driver->execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({t}));
      std::this_thread::sleep_for(400ms);
      std::ofstream(folder / (name + "-" + t + ".png"), std::ios::binary) << driver->window_png();
    }
    driver->execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({theme}));
  }

  static std::string text_of(const std::string& selector) {
    json t = driver->execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                             json::array({selector}));
    return t.is_string() ? t.get<std::string>() : "";
  }
};


}  // namespace kivo::e2e::settings
