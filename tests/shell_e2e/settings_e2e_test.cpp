// The welcome guide and the settings window inside the real application
// (`kivo --automation`), driven by the keyboard of the X display: a fresh
// configuration opens the guide by itself; what the pages save is read back
// from the files kivo writes. The fake model provider stands in for OpenAI and
// Ollama; the keyring is the private session's (with-keyring.sh). Screenshots
// go to the build tree for a person to look at; nothing compares their pixels.

#include "settings_session.hpp"

namespace {

using namespace kivo::e2e::settings;

class SettingsInKivo : public SettingsSession {
 protected:
  // The commands kivo does not answer yet that the guide's walk and the
  // settings window's saves need ("" when it answers them all).
  static inline std::string guide_missing;
  static inline std::string settings_missing;

  static void SetUpTestSuite() {
    // A first start (the guide is not finished), with OpenAI and Ollama
    // answered by the fake provider and a model that is not OpenAI's default.
    const bool started = start(
        [] {
          return json{{"onboardingDone", false},
                      {"model", "gpt-4o"},
                      {"providerBaseUrls", {{"openai", provider->url("/v1")}, {"ollama", provider->url("/v1")}}}};
        },
        4);  // the three kept windows and the guide, which opens by itself
    if (!started || handles.count("onboarding") == 0) return;
    try {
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
      // (A failed command's reply is an object too: {"error": text}.)
      settings_missing = invoke("get_settings").contains("theme") ? "" : "get_settings";
    } catch (const WebDriverError& e) {
      ADD_FAILURE() << "WebDriver: " << e.message;
    }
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
  // The desktop's accessibility switch stays off until the user turns it on with the button.
  EXPECT_EQ(text_of("section h2 + span"), "未授权");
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
  for (int i = 0; i < 600 && !asked; ++i) {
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
  for (int i = 0; i < 600 && !closed; ++i) {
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
  json defaults = read_json(settings_file());
  defaults["theme"] = "light";
  defaults["locale"] = "zh-CN";
  defaults["uiScale"] = 1.0;
  // The reply is the record as saved; a refusal is {"error": text}.
  const json saved = invoke("save_settings", {{"settings", defaults}});
  ASSERT_FALSE(saved.contains("error")) << saved;
  EXPECT_EQ(json::array({saved.value("theme", ""), saved.value("locale", ""), saved.value("uiScale", 0.0)}),
            json::array({"light", "zh-CN", 1.0}))
      << saved;
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("theme", "") == "light"; }).value("theme", ""), "light");
}

TEST_F(SettingsInKivo, TheLoginSwitchWritesAndRemovesTheAutostartFile) {
  ASSERT_EQ(settings_missing, "") << "kivo does not answer the settings commands";
  ASSERT_NO_FATAL_FAILURE(show_settings());
  const fs::path entry = home / ".config/autostart/app.kivo.desktop.desktop";
  driver->execute("document.querySelector('[role=switch]').focus()");
  keys("space");
  for (int i = 0; i < 600 && !fs::exists(entry); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("launchAtLogin", false); }).value("launchAtLogin", false),
            true);
  keys("space");
  for (int i = 0; i < 600 && fs::exists(entry); ++i) std::this_thread::sleep_for(100ms);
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

TEST_F(SettingsInKivo, TheAboutTabsLinksReachTheDesktopsOpener) {
  ASSERT_EQ(settings_missing, "") << "kivo does not answer the settings commands";
  ASSERT_NO_FATAL_FAILURE(show_settings());
  focus("pref-tab-about");
  keys("Return");
  ASSERT_EQ(wait_for("return document.querySelector('nav [aria-current=page]').id",
                     [](const json& v) { return v == json("pref-tab-about"); }),
            json("pref-tab-about"));
  screenshots("settings-about");
  // The feedback button, then the website button of the same section: each link the page
  // opens must be one kivo lets through to xdg-open.
  for (const char* label : {"发送反馈", "官网"}) {
    driver->execute("[...document.querySelectorAll('button')].filter((b) => b.getAttribute('aria-label') === "
                    "arguments[0]).pop().focus()",
                    json::array({label}));
    keys("Return");
  }
  std::vector<std::string> opened;
  for (int i = 0; i < 200 && opened.size() < 2; ++i) {
    std::istringstream lines(read_file(opened_log()));
    opened.clear();
    for (std::string line; std::getline(lines, line);) opened.push_back(line);
    if (opened.size() < 2) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(opened.size(), 2u) << "xdg-open was started for: " << ::testing::PrintToString(opened);
  ASSERT_TRUE(opened[0].starts_with("mailto:")) << opened[0];
  const std::string page_text = driver->execute("return document.body.innerText");
  EXPECT_NE(page_text.find("写信到 " + opened[0].substr(7) + "。"), std::string::npos)
      << "the mail link is not the address the page shows: " << opened[0];
  EXPECT_TRUE(opened[1].starts_with("https://")) << opened[1];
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
