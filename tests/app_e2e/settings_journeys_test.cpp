// The journeys through settings: changes that last across a restart with the key kept in the
// keyring, the configuration carried out and back in, and a monthly spending limit reached.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journey.hpp"
#include "kivo_process.hpp"

namespace kivo::journeys {
namespace {

// Every file below `folder` that holds `text` in the clear.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && test_support::read_file(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

TEST_F(Journey, Settings) {
  write_settings({});
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  ASSERT_EQ(invoke("compose", "open_settings"), json({{"ok", nullptr}}));
  refresh_handles(4);
  ASSERT_EQ(handles().count("settings"), 1u) << "the settings window did not open";
  const std::string window = shown_window("kivo 设置");
  ASSERT_FALSE(window.empty());
  xdotool("windowactivate --sync " + window);
  // (The page opens on the Permissions tab while the desktop's accessibility switch is off.)
  wait_page("settings", "document.getElementById('pref-tab-general')?.click(); "
                        "return document.getElementById('pref-target-lang') !== null",
            [](const json& v) { return v == json(true); });

  // The target language by the keyboard, on its select.
  driver().execute("document.getElementById('pref-target-lang').focus()");
  xdotool("key --delay 60 Down");
  ASSERT_TRUE(eventually([&] { return settings_file().value("targetLang", "zh-CN") != "zh-CN"; }))
      << settings_file().dump();
  const std::string target = settings_file().value("targetLang", "");
  // A hotkey, recorded from the keys pressed.
  wait_page("settings", "document.getElementById('pref-tab-translate')?.click(); "
                        "return document.getElementById('pref-selectionHotkey') !== null",
            [](const json& v) { return v == json(true); });
  driver().execute("document.getElementById('pref-selectionHotkey').focus()");
  xdotool("key --delay 60 Return");
  wait_page("settings", "return document.getElementById('pref-selectionHotkey').getAttribute('aria-pressed')",
            [](const json& v) { return v == json("true"); });
  xdotool("key ctrl+alt+k");
  ASSERT_TRUE(eventually([&] { return settings_file().value("selectionHotkey", "") == "Ctrl+Alt+K"; }))
      << settings_file().dump();
  screenshots("settings", "settings-changed");

  // Out and back in: the export file, then a change, then the import brings the export back.
  driver().execute("document.getElementById('pref-tab-general')?.click()");
  wait_page("settings", "const b = document.getElementById('pref-export'); if (b) b.click(); return b !== null",
            [](const json& v) { return v == json(true); });
  const fs::path exported = fs::path(std::getenv("HOME")) / "Downloads/kivo-config.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(exported); })) << exported;
  json changed = invoke("settings", "get_settings").value("ok", json());
  changed["targetLang"] = "ja";
  ASSERT_TRUE(invoke("settings", "save_settings", {{"settings", changed}}).contains("ok"));
  ASSERT_EQ(settings_file().value("targetLang", ""), "ja");
  wait_page("settings", "const b = document.getElementById('pref-import'); if (b) b.click(); return b !== null",
            [](const json& v) { return v == json(true); });
  EXPECT_TRUE(eventually([&] { return settings_file().value("targetLang", "") == target; }))
      << "the import did not bring back the exported settings: " << settings_file().dump();

  // The keys are in the keyring, never in the clear in kivo's files or the export.
  EXPECT_EQ(invoke("settings", "key_status", {{"providerId", "openai"}}), json({{"ok", true}}));
  for (const fs::path& folder : {config(), exported.parent_path()}) {
    EXPECT_EQ(files_holding(folder, "sk-e2e-openai"), std::vector<std::string>{}) << folder;
    EXPECT_EQ(files_holding(folder, "sk-ant-e2e"), std::vector<std::string>{}) << folder;
  }
  stop_kivo();

  // After a restart both changes hold, and the recorded hotkey translates.
  openai_fake.push(openai_answer({"已经", "重新启动了。"}), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo(3, false));
  const json settings = invoke("compose", "get_settings").value("ok", json());
  EXPECT_EQ(settings.value("targetLang", ""), target);
  EXPECT_EQ(settings.value("selectionHotkey", ""), "Ctrl+Alt+K");
  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("The program has been started again.");
  xdotool("key ctrl+alt+k");
  EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("已经重新启动了。"); }),
            json("已经重新启动了。"));
  EXPECT_TRUE(panel_shows("[data-translation]"));
  ASSERT_EQ(chat_requests(openai_fake).size(), 1u);
  EXPECT_EQ(chat_requests(openai_fake)[0].header("authorization").value_or(""), "Bearer sk-e2e-openai");
}

TEST_F(Journey, SpendingLimit) {
  // A limit that the month's first translation already passes, with failover to a provider
  // that has a key.
  write_settings({{"monthlyLimits", {{{"providerId", "openai"}, {"limitUsd", 0.000001}}}},
                  {"limitAction", "failover"}});
  openai_fake.push(openai_answer({"第一次", "翻译。"}), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("This is the first translation of the month.");
  xdotool("key alt+shift+t");
  ASSERT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("第一次翻译。"); }),
            json("第一次翻译。"));
  EXPECT_TRUE(panel_shows("[data-translation]"));
  const json spend = invoke("compose", "monthly_spend");
  EXPECT_NE(spend.dump().find("openai"), std::string::npos) << spend;

  app.select_all_of("This one goes over the monthly limit.");
  xdotool("key alt+shift+t");
  EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("Anthropic answer"); }),
            json("Anthropic answer"));
  EXPECT_TRUE(panel_shows("[data-translation]"));
  const json notice = wait_page("panel", "return document.querySelector('p.text-warning')?.textContent ?? null",
                                [](const json& v) { return v.is_string(); });
  ASSERT_TRUE(notice.is_string()) << panel_view();
  EXPECT_EQ(notice, json("openai 本月已花 $0.00（上限 $0.00），本次已改用 anthropic"));
  EXPECT_EQ(chat_requests(openai_fake).size(), 1u);
  const auto fallback = chat_requests(anthropic_fake);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].header("x-api-key").value_or(""), "sk-ant-e2e");
  screenshots("panel", "spending-limit");
}

}  // namespace
}  // namespace kivo::journeys
