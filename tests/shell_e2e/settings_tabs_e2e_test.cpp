// The Translate, Engine, Permissions and Advanced tabs of the settings window inside the
// real application, by the keyboard of the X display: keys go to the private
// keyring, model lists come from the fake provider standing in for a custom
// endpoint, and what the tabs save is read back from settings.json and
// glossaries.json. Confirmations are answered through WebDriver, CLIPBOARD is
// read with xclip.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "desktop_complete.hpp"
#include "settings_session.hpp"
#include "x_capture.hpp"

namespace {

using namespace kivo::e2e::settings;
using kivo::e2e::area_colours;
using kivo::e2e::contrast;
using kivo::e2e::ink_pixels;
using kivo::e2e::x_png;
using kivo::e2e::x_popups;

class SettingsTabsInKivo : public SettingsSession {
 protected:
  static void SetUpTestSuite() {
    if (!start([] { return json{{"onboardingDone", true}, {"providerId", "openai"}, {"model", "gpt-4o-mini"}}; }, 3))
      return;
    provider->set_models({"fake-large", "fake-small"});
  }

  static fs::path glossaries_file() { return config() / "glossaries.json"; }

  void open_tab(const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(show_settings());
    focus("pref-tab-" + name);
    keys("Return");
    EXPECT_EQ(wait_for("return document.querySelector('nav [aria-current=page]').id",
                       [&](const json& v) { return v == json("pref-tab-" + name); }),
              json("pref-tab-" + name));
  }

  // Moves a closed select to `value` with the arrow keys. Keys held long on a
  // busy machine can repeat, so the select is checked and moved back if needed.
  static void select_by_keys(const std::string& id, const std::string& value) {
    const std::string script = "const s = document.getElementById(" + json(id).dump() +
                               "); return [...s.options].findIndex((o) => o.value === " + json(value).dump() +
                               ") - s.selectedIndex;";
    focus(id);
    for (int round = 0; round < 4; ++round) {
      const int n = driver->execute(script).get<int>();
      if (n == 0) return;
      for (int i = 0; i < std::abs(n); ++i) keys(n > 0 ? "Down" : "Up");
      wait_for(script, [](const json& v) { return v == json(0); }, 30);
    }
  }

  static void type_text(const std::string& text) { run("xdotool type --delay 30 -- '" + text + "'"); }

  // Empties a field and types into it until the page holds exactly the text
  // (a key held long on a busy machine can repeat); keys are queued, a focus
  // moved by script is not, so this also waits for the last of them.
  static void type_into(const std::string& id, const std::string& text) {
    const std::string read = "return document.getElementById(" + json(id).dump() + ").value";
    focus(id);
    json got;
    for (int round = 0; round < 3 && got != json(text); ++round) {
      keys("ctrl+a BackSpace");
      wait_for(read, [](const json& v) { return v == json(""); }, 50);
      type_text(text);
      got = wait_for(read, [&](const json& v) { return v == json(text); }, 50);
    }
    EXPECT_EQ(got, json(text));
  }

  static json value_of(const std::string& id) {
    return driver->execute("return document.getElementById(arguments[0]).value", json::array({id}));
  }

  static json wait_for_text(const std::string& selector, const std::function<bool(const std::string&)>& ok) {
    return wait_for("const e = document.querySelector('" + selector + "'); return e ? e.textContent : null",
                    [&](const json& v) { return v.is_string() && ok(v.get<std::string>()); });
  }

  // The text of the confirmation the page opened, once it shows (waits are
  // long: the machine is shared), answered with OK.
  static std::string accept_confirmation() {
    for (int i = 0; i < 400; ++i) {
      try {
        std::string text = driver->alert_text();
        driver->answer_alert(true);
        return text;
      } catch (const WebDriverError&) {
        std::this_thread::sleep_for(100ms);
      }
    }
    return "";
  }

  static json wait_for_glossaries(const std::function<bool(const json&)>& ok) {
    json got;
    for (int i = 0; i < 200; ++i) {
      got = read_json(glossaries_file());
      if (got.is_object() && ok(got)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }
};

TEST_F(SettingsTabsInKivo, EngineByKeysKeyringModelListAndARefusedEndpoint) {
  ASSERT_NO_FATAL_FAILURE(open_tab("engine"));
  screenshots("settings-engine-cloud");
  select_by_keys("pref-provider", "azure");
  EXPECT_TRUE(wait_for("return document.getElementById('pref-azure') !== null", [](const json& v) { return v == json(true); }));
  screenshots("settings-engine-azure");
  select_by_keys("pref-provider", "ollama");
  EXPECT_TRUE(wait_for("return document.getElementById('pref-api-key') === null", [](const json& v) { return v == json(true); }));
  screenshots("settings-engine-local");
  select_by_keys("pref-provider", "custom");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("providerId", "") == "custom"; }).value("model", "?"), "");

  // Plain http to a host that is not this machine: refused with the native text, nothing stored.
  type_into("pref-custom-base", "http://example.com/v1");
  keys("Return");
  const std::string refusal =
      "自定义端点 的地址必须以 https:// 开头（本机 localhost / 127.0.0.1 除外），否则 API Key 会以明文发出（当前填的是「http://example.com/v1」）。";
  EXPECT_EQ(wait_for_text("[role=alert]", [&](const std::string& t) { return t.find(refusal) != std::string::npos; }),
            json("没能保存：" + refusal));
  EXPECT_EQ(wait_for("return document.getElementById('pref-custom-base').closest('.px-4').querySelector('.text-error')?.textContent",
                     [&](const json& v) { return v == json(refusal); }),
            json(refusal));
  EXPECT_EQ(value_of("pref-custom-base"), json(""));
  EXPECT_EQ(read_json(settings_file()).value("customBaseUrl", "?"), "");

  // The fake provider on loopback is accepted.
  const std::string endpoint = provider->url("/v1");
  type_into("pref-custom-base", endpoint);
  keys("Return");
  EXPECT_EQ(wait_for_file([&](const json& s) { return s.value("customBaseUrl", "") == endpoint; }).value("customBaseUrl", ""),
            endpoint);

  // A key typed and saved by keys reaches the keyring, trimmed; the field forgets it.
  EXPECT_EQ(invoke("key_status", {{"providerId", "custom"}}), json(false));
  tab_to("pref-api-key");
  type_into("pref-api-key", "  sk-custom-e2e ");
  keys("Tab Return");
  EXPECT_EQ(wait_for("return document.getElementById('pref-api-key').placeholder", [](const json& v) { return v == json("已配置"); }),
            json("已配置"));
  EXPECT_EQ(value_of("pref-api-key"), json(""));
  EXPECT_EQ(invoke("key_status", {{"providerId", "custom"}}), json(true));

  // The model list comes from the fake provider, asked with that key.
  tab_to("pref-fetch-models");
  keys("Return");
  EXPECT_EQ(wait_for_text("label[for=pref-model] + p", [](const std::string& t) { return t.rfind("找到", 0) == 0; }),
            json("找到 2 个模型。"));
  EXPECT_EQ(driver->execute("return [...document.querySelectorAll('#pref-models option')].map((o) => o.value)"),
            json::array({"fake-large", "fake-small"}));
  bool asked = false;
  for (const auto& r : provider->requests())
    if (r.route == kivo::fake::Route::ModelList && r.header("authorization") == "Bearer sk-custom-e2e") asked = true;
  EXPECT_TRUE(asked) << "the model list was not asked with the saved key";
  type_into("pref-model", "fake-large");
  keys("Return");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("model", "") == "fake-large"; }).value("model", ""), "fake-large");
  screenshots("settings-engine-custom");

  // Removal: the keyring holds no key any more.
  tab_to("pref-api-key-clear");
  keys("Return");
  EXPECT_EQ(wait_for("return document.getElementById('pref-api-key-clear') === null", [](const json& v) { return v == json(true); }),
            json(true));
  EXPECT_EQ(invoke("key_status", {{"providerId", "custom"}}), json(false));
}

TEST_F(SettingsTabsInKivo, SceneRowsAndTheFallbackOrderReachTheSettingsFile) {
  ASSERT_NO_FATAL_FAILURE(open_tab("engine"));
  // A complete pair is stored; emptying its model stores null.
  select_by_keys("pref-scene-ocr-provider", "openai");
  keys("Tab");
  type_into("pref-scene-ocr-model", "gpt-4o");
  keys("Tab");
  EXPECT_EQ(wait_for_file([](const json& s) { return s["sceneModels"]["ocr"].is_object(); })["sceneModels"]["ocr"],
            (json{{"providerId", "openai"}, {"model", "gpt-4o"}}));
  EXPECT_EQ(driver->execute("return document.querySelectorAll('[role=img][aria-label=已单独设置]').length"), json(1));
  keys("shift+Tab ctrl+a BackSpace Tab");
  EXPECT_TRUE(wait_for_file([](const json& s) { return s["sceneModels"]["ocr"].is_null(); })["sceneModels"]["ocr"].is_null());
  EXPECT_EQ(driver->execute("return document.querySelectorAll('[role=img][aria-label=已单独设置]').length"), json(0));

  // Two fallbacks added by keys, then the second moved up.
  for (const auto& [id, model] : {std::pair{"openai", "gpt-4o"}, {"deepseek", "deepseek-chat"}}) {
    const json before = driver->execute("return document.querySelectorAll('#pref-fallback li').length");
    select_by_keys("pref-fallback-provider", id);
    EXPECT_EQ(wait_for("return document.getElementById('pref-fallback-provider').value", [&](const json& v) { return v == json(id); }),
              json(id));
    keys("Tab");
    type_into("pref-fallback-model", model);
    keys("Tab");
    EXPECT_EQ(wait_for("const b = document.getElementById('pref-fallback-add'); return document.activeElement === b && !b.disabled",
                       [](const json& v) { return v == json(true); }),
              json(true));
    keys("Return");
    wait_for("return document.querySelectorAll('#pref-fallback li').length", [&](const json& v) { return v != before; });
  }
  const auto fallbacks = [](const json& s) {
    std::string order;
    for (const auto& r : s["fallbackModels"]) order += r.value("providerId", "") + "/" + r.value("model", "") + " ";
    return order;
  };
  EXPECT_EQ(fallbacks(wait_for_file([&](const json& s) { return s["fallbackModels"].size() == 2; })),
            "openai/gpt-4o deepseek/deepseek-chat ");
  focus("pref-fallback-up-2");
  keys("Return");
  EXPECT_EQ(fallbacks(wait_for_file([&](const json& s) { return fallbacks(s) != "openai/gpt-4o deepseek/deepseek-chat "; })),
            "deepseek/deepseek-chat openai/gpt-4o ");
}

TEST_F(SettingsTabsInKivo, ACustomStyleJoinsTheSelectAndDeletingTheOneInUseLeavesStandard) {
  ASSERT_NO_FATAL_FAILURE(open_tab("translate"));
  focus("pref-style-new");
  keys("Return");
  type_into("pref-style-name", "E2E style");
  focus("pref-style-save");
  keys("Return");
  const json stored = wait_for_file([](const json& s) { return s["customStyles"].size() == 1; });
  ASSERT_EQ(stored["customStyles"].size(), 1u);
  const std::string id = stored["customStyles"][0].value("id", "");
  EXPECT_EQ(stored["customStyles"][0].value("label", ""), "E2E style");
  EXPECT_EQ(wait_for("return [...document.getElementById('pref-style').options].map((o) => o.text).pop()",
                     [](const json& v) { return v == json("E2E style（自建）"); }),
            json("E2E style（自建）"));
  select_by_keys("pref-style", id);
  EXPECT_EQ(wait_for_file([&](const json& s) { return s.value("styleId", "") == id; }).value("styleId", ""), id);

  // Both editors open for the picture.
  focus("pref-style-new");
  keys("Return");
  focus("pref-glossary-new");
  keys("Return");
  screenshots("settings-translate-editors");

  driver->execute("document.querySelector(`[data-style-id='${arguments[0]}'] button:last-child`).focus()", json::array({id}));
  keys("Return");
  EXPECT_EQ(accept_confirmation(), "删除这个风格？已经翻译过的历史不受影响。");
  const json after = wait_for_file([](const json& s) { return s["customStyles"].empty(); });
  EXPECT_TRUE(after["customStyles"].empty());
  EXPECT_EQ(after.value("styleId", ""), "standard");
  EXPECT_EQ(wait_for("return document.getElementById('pref-style').value", [](const json& v) { return v == json("standard"); }),
            json("standard"));
}

TEST_F(SettingsTabsInKivo, AGlossaryFromAPastedTableRoundTripsIsCopiedAsCsvAndDeleted) {
  ASSERT_NO_FATAL_FAILURE(open_tab("translate"));
  focus("pref-glossary-new");
  keys("Return");
  type_into("pref-glossary-name", "E2E terms");
  // A table pasted from the clipboard, as from a spreadsheet.
  run("printf 'Transformer\\t变换器\\nPrompt\\t提示词\\n' | xclip -selection clipboard -i >/dev/null 2>&1");
  focus("pref-glossary-terms");
  keys("ctrl+v");
  EXPECT_EQ(wait_for("return document.getElementById('pref-glossary-terms').value",
                     [](const json& v) { return v.is_string() && v.get<std::string>().find("Prompt") != std::string::npos; }),
            json("Transformer\t变换器\nPrompt\t提示词\n"));
  focus("pref-glossary-save-import");
  keys("Return");
  EXPECT_EQ(wait_for_text("#pref-glossary-message", [](const std::string& t) { return t.rfind("已保存", 0) == 0; }),
            json("已保存「E2E terms」，2 条术语"));
  json lists = wait_for_glossaries([](const json& g) { return g["lists"].size() == 1; })["lists"];
  ASSERT_EQ(lists.size(), 1u);
  const std::string id = lists[0].value("id", "");
  EXPECT_EQ(lists[0]["entries"], (json::array({{{"source", "Transformer"}, {"target", "变换器"}},
                                                {{"source", "Prompt"}, {"target", "提示词"}}})));

  // Entries that hold the import's own separators, quotes and line breaks, and
  // a first one that reads like a header, come back unchanged from Edit and a save.
  const json tricky = json::array({{{"source", "source"}, {"target", "target"}},
                                   {{"source", "a, b"}, {"target", "say \"hi\""}},
                                   {{"source", "tab\there"}, {"target", "two\nlines"}},
                                   {{"source", "Prompt"}, {"target", "提示词"}}});
  ASSERT_TRUE(invoke("glossary_save", {{"glossary", {{"id", id}, {"name", "E2E terms"}, {"entries", tricky}}}}).is_array());
  ASSERT_NO_FATAL_FAILURE(open_tab("general"));
  ASSERT_NO_FATAL_FAILURE(open_tab("translate"));
  const std::string row = "[data-glossary-id='" + id + "'] button";
  EXPECT_EQ(wait_for("return document.querySelector(" + json(row).dump() + ") !== null", [](const json& v) { return v == json(true); }),
            json(true));
  driver->execute("document.querySelectorAll(arguments[0])[0].focus()", json::array({row}));
  keys("Return");
  focus("pref-glossary-save-import");
  keys("Return");
  EXPECT_EQ(wait_for_text("#pref-glossary-message", [](const std::string& t) { return t.rfind("已保存", 0) == 0; }),
            json("已保存「E2E terms」，4 条术语"));
  EXPECT_EQ(read_json(glossaries_file())["lists"][0]["entries"], tricky);

  // Copied as CSV onto CLIPBOARD.
  driver->execute("document.querySelectorAll(arguments[0])[1].focus()", json::array({row}));
  keys("Return");
  EXPECT_EQ(wait_for_text("#pref-glossary-message", [](const std::string& t) { return t == "已复制为 CSV"; }), json("已复制为 CSV"));
  EXPECT_EQ(run("xclip -selection clipboard -o") + "\n",
            "原文,译文\nsource,target\n\"a, b\",\"say \"\"hi\"\"\"\ntab\there,\"two\nlines\"\nPrompt,提示词\n");

  driver->execute("document.querySelectorAll(arguments[0])[2].focus()", json::array({row}));
  keys("Return");
  EXPECT_EQ(accept_confirmation(), "删除术语表「E2E terms」？之后的翻译不再使用其中的术语。");
  EXPECT_TRUE(wait_for_glossaries([](const json& g) { return g["lists"].empty(); })["lists"].empty());
  EXPECT_EQ(wait_for_text("#pref-glossary-message", [](const std::string& t) { return t.rfind("已删除", 0) == 0; }),
            json("已删除「E2E terms」"));
}

TEST_F(SettingsTabsInKivo, PermissionsShowTheStateOfTheTestDesktop) {
  // The desktop's state, read apart from kivo: its X display answers (so the screen can be
  // captured), and assistive technologies are switched on at the accessibility bus, as a user
  // who grants the permission switches them on.
  const std::string status = "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                             "--method org.freedesktop.DBus.Properties.";
  const std::string was = run(status + "Get org.a11y.Status IsEnabled 2>&1");
  run(status + "Set org.a11y.Status IsEnabled '<true>'");
  ASSERT_EQ(run(status + "Get org.a11y.Status IsEnabled 2>&1"), "(<true>,)") << "the accessibility switch";
  ASSERT_EQ(run("xdpyinfo >/dev/null 2>&1 && echo answers"), "answers") << "the X display";

  ASSERT_NO_FATAL_FAILURE(open_tab("permissions"));
  for (const char* card : {"#pref-permission-accessibility", "#pref-permission-screen"}) {
    // Checked again, as after a grant: both granted, with nothing left to do but check again.
    driver->execute("[...document.querySelectorAll(arguments[0] + ' button')].at(-1).click()", json::array({card}));
    EXPECT_EQ(wait_for_text(std::string(card) + " span.shrink-0", [](const std::string& t) { return t == "已授权"; }),
              json("已授权"))
        << card;
    EXPECT_EQ(driver->execute("return [...document.querySelectorAll(arguments[0] + ' button')].map((b) => b.textContent)",
                              json::array({card})),
              json::array({"重新检查"}))
        << card;
  }
  screenshots("settings-permissions");
  if (was == "(<false>,)") run(status + "Set org.a11y.Status IsEnabled '<false>'");
}

TEST_F(SettingsTabsInKivo, ALimitOfZeroIsOverAtOnceAndTheRetentionReadsAWholeNumber) {
  ASSERT_NO_FATAL_FAILURE(open_tab("advanced"));
  EXPECT_EQ(wait_for_text("#pref-spend-openai", [](const std::string& t) { return !t.empty(); }), json("已用 $0.0000 · 不限"));
  type_into("pref-limit-openai", "0");
  keys("Return");
  const json limits = wait_for_file([](const json& s) { return !s["monthlyLimits"].empty(); })["monthlyLimits"];
  EXPECT_EQ(limits, (json::array({{{"providerId", "openai"}, {"limitUsd", 0.0}}})));
  EXPECT_EQ(wait_for_text("#pref-spend-openai", [](const std::string& t) { return t.find("已超限") != std::string::npos; }),
            json("已用 $0.0000 / $0.00（已超限）"));
  EXPECT_EQ(driver->execute("return document.querySelector('#pref-tab-advanced [title]')?.title ?? null"), json("这里需要处理"));

  // After Enter a field shows what was stored, and still does once left.
  type_into("pref-limit-deepseek", "-5");
  keys("Return");
  EXPECT_EQ(wait_for_file([](const json& s) { return s["monthlyLimits"].size() == 2; })["monthlyLimits"][1],
            (json{{"providerId", "deepseek"}, {"limitUsd", 0.0}}));
  EXPECT_EQ(wait_for("return document.getElementById('pref-limit-deepseek').value", [](const json& v) { return v == json("0"); }),
            json("0"));
  type_into("pref-retention", "1e3");
  keys("Return");
  EXPECT_EQ(wait_for_file([](const json& s) { return s.value("historyRetentionDays", 0) == 1000; }).value("historyRetentionDays", 0),
            1000);
  EXPECT_EQ(wait_for("return document.getElementById('pref-retention').value", [](const json& v) { return v == json("1000"); }),
            json("1000"));
  keys("Tab");
  EXPECT_NE(wait_for("return document.activeElement.id", [](const json& v) { return v != json("pref-retention"); }),
            json("pref-retention"));
  EXPECT_EQ(value_of("pref-retention"), json("1000"));
  EXPECT_EQ(value_of("pref-limit-deepseek"), json("0"));
  screenshots("settings-advanced-over-limit");
}

TEST_F(SettingsTabsInKivo, EveryTabTopToBottomInEveryTheme) {
  // Pictures for a person to look at: each tab from the top, a window's height at a time.
  for (const char* tab : {"general", "translate", "engine", "permissions", "advanced", "about"}) {
    ASSERT_NO_FATAL_FAILURE(open_tab(tab));
    for (int page = 0; page < 8; ++page) {
      const json end = driver->execute(
          "const m = document.querySelector('main'); m.scrollTop = arguments[0] * m.clientHeight * 0.9;"
          "return m.scrollTop + m.clientHeight >= m.scrollHeight - 1",
          json::array({page}));
      screenshots("settings-tab-" + std::string(tab) + "-" + std::to_string(page + 1), {"light", "dark", "high-contrast"});
      if (end == json(true)) break;
    }
  }

  // The theme select's open list: the web view draws it in a popup window of its own, outside
  // the window manager's frames, so it is found and pictured on the X server. It is a GTK menu
  // that no page style reaches: its colours come from the GTK theme, which must follow the theme
  // setting, so the setting is changed as a user does, on the select itself.
  if (access("/usr/bin/maim", X_OK) != 0) KIVO_SKIP_MISSING() << "/usr/bin/maim is not installed (scripts/setup.sh)";
  ASSERT_NO_FATAL_FAILURE(open_tab("general"));
  const std::string window = run("xdotool search --onlyvisible --name '^kivo 设置$' 2>/dev/null | head -n 1");
  ASSERT_FALSE(window.empty());
  const pid_t kivo = driver->program();
  ASSERT_GT(kivo, 0);
  const fs::path folder = KIVO_SCREENSHOTS;
  struct ThemeCase {
    std::string setting, page;
    bool dark;
  };
  for (const ThemeCase& c : {ThemeCase{"dark", "dark", true}, ThemeCase{"light", "light", false},
                             ThemeCase{"highContrast", "high-contrast", true}}) {
    const std::string& theme = c.page;
    select_by_keys("pref-theme", c.setting);
    const json saved = wait_for_file([&](const json& f) { return f.value("theme", "") == c.setting; });
    ASSERT_EQ(saved.is_object() ? saved.value("theme", "") : "", c.setting) << "the theme setting was not saved";
    EXPECT_EQ(wait_for("return document.documentElement.dataset.theme", [&](const json& v) { return v == json(theme); }),
              json(theme));
    std::this_thread::sleep_for(400ms);  // past the theme cross-fade
    const json at = driver->execute(
        "const r = document.getElementById('pref-theme').getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height].map(Math.round)");
    const int x = at[0].get<int>(), y = at[1].get<int>(), width = at[2].get<int>(), height = at[3].get<int>();
    if (theme == "dark") {
      // The closed select as the screen shows it, inside its edge: a dark box (the web view once
      // drew its own light one whatever the page said) with its text readable on it.
      const std::string png = driver->window_png();
      std::ofstream(folder / "settings-select-closed-dark.png", std::ios::binary) << png;
      const auto box = area_colours(png, {x + 3, y + 3, width - 6, height - 6});
      const auto text = area_colours(png, {x + 3, y + 3, width - 30, height - 6});  // left of the chevron
      ASSERT_TRUE(box.has_value() && text.has_value());
      char shown[40];
      std::snprintf(shown, sizeof shown, "box %06x, text %06x", box->background, text->ink);
      EXPECT_LT(contrast(box->background, 0x000000), 3.0) << "the select's box is light: " << shown;
      EXPECT_GE(contrast(text->background, text->ink), 4.5) << "the select's text is faint: " << shown;
    }
    const std::vector<unsigned long> before = x_popups(kivo);
    run("xdotool mousemove --window " + window + " " + std::to_string(x + width / 2) + " " +
        std::to_string(y + height / 2) + " click 1");
    unsigned long list = 0;
    for (int i = 0; i < 200 && !list; ++i) {
      for (unsigned long w : x_popups(kivo))
        if (std::find(before.begin(), before.end(), w) == before.end()) list = w;
      if (!list) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(list, 0u) << "the select's list did not open (" << theme << ")";
    // Once it has settled: two pictures in a row agree.
    std::string png, last;
    for (int i = 0; i < 50 && (png.empty() || png != last); ++i) {
      last = png;
      std::this_thread::sleep_for(200ms);
      png = x_png(list);
    }
    std::ofstream(folder / ("settings-select-list-" + theme + ".png"), std::ios::binary) << png;
    run("maim --hidecursor " + (folder / ("settings-select-open-" + theme + ".png")).string());
    EXPECT_GT(ink_pixels(png, {0, 0, 4096, 4096}), 200u) << "the select's list shows no options (" << theme << ")";
    // The list's own background, as the X server holds it: dark on a dark page, light on a light
    // one (it was once a white menu over the dark page), its options readable on it.
    const auto list_colours = area_colours(png, {0, 0, 4096, 4096});
    ASSERT_TRUE(list_colours.has_value()) << theme;
    char shown[48];
    std::snprintf(shown, sizeof shown, "background %06x, text %06x", list_colours->background, list_colours->ink);
    if (c.dark)
      EXPECT_LT(contrast(list_colours->background, 0x000000), 3.0) << "the " << theme << " page's list is light: " << shown;
    else
      EXPECT_LT(contrast(list_colours->background, 0xffffff), 3.0) << "the " << theme << " page's list is dark: " << shown;
    EXPECT_GE(contrast(list_colours->background, list_colours->ink), 4.5) << "the list's text is faint: " << shown;
    keys("Escape");
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
      const auto now = x_popups(kivo);
      closed = std::find(now.begin(), now.end(), list) == now.end();
      if (!closed) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(closed) << "Escape left the select's list open (" << theme << ")";
  }
}

}  // namespace
