// The user's journeys through the real kivo: first start, a translated selection, a replaced
// selection, text from a screen region, a comparison, settings that last, a spending limit and
// the faults a provider or a crash brings. One kivo start per journey where the journey allows.

#include <signal.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "journey.hpp"
#include "kivo_process.hpp"
#include "kivo/fake/sse.hpp"

namespace kivo::journeys {
namespace {


TEST_F(Journey, FirstStart) {
  // An empty configuration folder: the guide opens by itself.
  ASSERT_NO_FATAL_FAILURE(start_kivo(4, false));
  ASSERT_EQ(handles().count("onboarding"), 1u) << "the welcome guide did not open";
  EXPECT_FALSE(shown_window("欢迎使用 kivo").empty());
  const json guide = wait_page("onboarding", R"(
        if (document.getElementById('kivo-onboarding-next')) return 'ready';
        const failed = document.querySelector('main p')?.textContent ?? '';
        return failed.includes(' not found') ? failed : null;)",
                               [](const json& v) { return v.is_string(); });
  // The guide asks the native side for its state first; a command it misses shows here.
  ASSERT_EQ(guide, json("ready")) << "the guide could not load its state";
  screenshots("onboarding", "first-start-guide");
  // Through its steps to the end, and finished.
  const json finished = wait_page(
      "onboarding", R"(
        const finish = document.getElementById('kivo-onboarding-finish');
        if (finish) { finish.click(); return true; }
        document.getElementById('kivo-onboarding-next')?.click();
        return false;)",
      [](const json& v) { return v == json(true); });
  ASSERT_EQ(finished, json(true)) << "the guide's last step was never reached: "
                                   << driver().execute("return document.body.innerText");
  EXPECT_TRUE(eventually([&] {
    const json settings = settings_file();  // null until the guide's save has written it
    return settings.is_object() && settings.value("onboardingDone", false);
  }))
      << settings_file().dump();
  EXPECT_TRUE(eventually([&] { return visible_window("欢迎使用 kivo").empty(); })) << "the guide stayed open";
  stop_kivo();

  // The second start shows no guide: set-up has decided so and says it (a guide it meant to show
  // would open only after its delay).
  ASSERT_NO_FATAL_FAILURE(start_kivo(3, false));
  std::string ready;
  eventually(
      [&] {
        const std::string said = kivo_stderr();
        const auto at = said.find("kivo: ready; ");
        if (at != std::string::npos) ready = said.substr(at, said.find('\n', at) - at);
        return !ready.empty();
      },
      30s);
  EXPECT_EQ(ready, "kivo: ready; welcome guide not shown") << kivo_stderr();
  EXPECT_TRUE(visible_window("欢迎使用 kivo").empty());
  EXPECT_EQ(handles().count("onboarding"), 0u);
}

TEST_F(Journey, TranslateSelection) {
  write_settings({});
  const std::vector<std::string> pieces = {"你好", "，", "世界", "！"};
  openai_fake.push(openai_stepped_answer(pieces, "translation"), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("Good morning, how are you today?");
  // The pointer near the screen's corner: the panel still opens whole inside the work area.
  const Rect area = work_area();
  ASSERT_GT(area.width, 0);
  const int px = area.x + area.width - 40, py = area.y + area.height - 40;
  xdotool("mousemove " + std::to_string(px) + " " + std::to_string(py));
  xdotool("key alt+shift+t");

  // Streamed: the panel shows the answer growing piece by piece, each piece while the provider
  // still holds back the next.
  std::string so_far;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    so_far += pieces[i];
    const json shown = wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                                 [&](const json& v) { return v == json(so_far); });
    ASSERT_EQ(shown, json(so_far)) << "after piece " << i;
    if (i + 1 < pieces.size()) openai_fake.step("translation");
  }
  EXPECT_TRUE(panel_shows("[data-translation]"));
  const auto chats = chat_requests(openai_fake);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].header("authorization").value_or(""), "Bearer sk-e2e-openai");
  EXPECT_NE(chats[0].body.find("Good morning, how are you today?"), std::string::npos);

  const std::string panel = visible_window("kivo");
  ASSERT_FALSE(panel.empty()) << "the panel is not shown";
  const Rect at = geometry_of(panel);
  EXPECT_GE(at.x, area.x);
  EXPECT_GE(at.y, area.y);
  EXPECT_LE(at.x + at.width, area.x + area.width);
  EXPECT_LE(at.y + at.height, area.y + area.height);
  // Beside the pointer: the panel reaches up to it from the corner it was pushed back from.
  EXPECT_GE(at.x + at.width, px - 60) << at.x << "," << at.y << " " << at.width << "x" << at.height;
  EXPECT_GE(at.y + at.height, py - 60) << at.x << "," << at.y << " " << at.width << "x" << at.height;
  screenshots("panel", "translate-selection");

  // The history and the usage records have it, with its cost.
  const json history = invoke("compose", "history_query", {{"limit", 100}, {"offset", 0}});
  const json rows = history.value("ok", json()).is_array() ? history["ok"] : history.value("ok", json()).value("rows", json());
  ASSERT_TRUE(rows.is_array() && rows.size() == 1) << history;
  EXPECT_EQ(rows[0].value("sourceText", ""), "Good morning, how are you today?");
  EXPECT_EQ(rows[0].value("translatedText", ""), joined(pieces));
  EXPECT_GT(rows[0].value("costUsd", 0.0), 0.0) << rows[0];
  const json usage = invoke("compose", "usage_summary");
  EXPECT_NE(usage.dump().find("\"costUsd\""), std::string::npos) << usage;

  // The history window lists it, and its usage line counts its tokens and cost.
  ASSERT_EQ(invoke("compose", "open_history"), json({{"ok", nullptr}}));
  refresh_handles(4);
  ASSERT_EQ(handles().count("history"), 1u) << "the history window did not open";
  const json listed = wait_page("history", "const source = " + json("Good morning, how are you today?").dump() + R"(;
      const row = document.querySelector('[data-row]')?.textContent ?? '';
      const usage = document.querySelector('[data-usage]')?.textContent ?? '';
      return row.includes(source) && usage.includes('$') ? [row, usage] : null;)",
                                [](const json& v) { return v.is_array(); });
  ASSERT_TRUE(listed.is_array()) << driver().execute("return document.body.innerText");
  EXPECT_NE(listed[0].get<std::string>().find(joined(pieces)), std::string::npos) << listed;
  EXPECT_NE(listed[1].get<std::string>().find("12"), std::string::npos) << listed;
  screenshots("history", "translate-selection-history");
}

TEST_F(Journey, ReplaceSelection) {
  write_settings({});
  openai_fake.push(openai_answer({"早上好，", "你今天好吗？"}, 50ms), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  TextApp app;
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.select_all_of("Good morning, how are you today?"));
  xdotool("key alt+shift+y");
  EXPECT_TRUE(eventually([&] { return app.entry() == "早上好，你今天好吗？"; })) << app.entry();

  // The user selects other text while the answer is on its way: nothing is written, and the
  // panel says why.
  ASSERT_TRUE(app.select_all_of("Please keep this sentence as it is."));
  openai_fake.push(openai_stepped_answer({"请保持", "这句话原样。"}, "replace"), kivo::fake::RouteFilter::Chat);
  watch_panel_text();
  xdotool("key alt+shift+y");
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() == 2; }));
  app.command("set entry Something else entirely");
  app.command("select entry 0 9");
  openai_fake.step("replace");  // the rest of the answer comes once the selection has changed
  const json refused = next_panel_error();
  EXPECT_NE(refused.dump().find("选区在翻译期间变了，已放弃替换"), std::string::npos) << refused;
  EXPECT_TRUE(panel_shows("[role=alert]"));
  EXPECT_EQ(app.entry(), "Something else entirely");
  screenshots("panel", "replace-selection-changed");
}

TEST_F(Journey, Faults) {
  // No local server: a failed request is not quietly answered by one.
  write_settings({{"providerBaseUrls", {{"ollama", nullptr}}}});
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("The printer on the third floor is out of paper again.");

  kivo::fake::Reply stall;  // nothing at all, not even the status line
  stall.before_headers = 120s;
  kivo::fake::Reply reset;  // the status line, then a reset connection
  reset.then(kivo::fake::Action::reset());
  kivo::fake::Reply busy = kivo::fake::body_reply(429, R"({"error":{"message":"slow down"}})");
  busy.header("retry-after", "1");
  const std::vector<std::pair<std::string, kivo::fake::Reply>> faults = {
      {"stall", stall}, {"reset", reset}, {"429", busy}};
  std::map<std::string, std::string> shown;
  for (const auto& [name, reply] : faults) {
    openai_fake.push(reply, kivo::fake::RouteFilter::Chat);
    watch_panel_text();
    app.command("focus entry");
    xdotool("key alt+shift+t");
    const json error = next_panel_error(60s);
    ASSERT_TRUE(error.is_string()) << name << ": no error shown";
    shown[name] = error.get<std::string>();
    EXPECT_TRUE(panel_shows("[role=alert]")) << name;
    if (name == "stall") screenshots("panel", "fault-stall");
  }
  EXPECT_NE(shown["stall"].find("请求超时"), std::string::npos) << shown["stall"];
  EXPECT_NE(shown["429"].find("请求过于频繁"), std::string::npos) << shown["429"];
  // A connection reset is the network's failure, with what went wrong after the colon.
  EXPECT_EQ(shown["reset"].rfind("网络不可达：", 0), 0u) << shown["reset"];
  EXPECT_GT(shown["reset"].size(), std::string("网络不可达：").size()) << shown["reset"];

  // The next request works.
  openai_fake.push(openai_answer({"三楼的打印机", "又没纸了。"}), kivo::fake::RouteFilter::Chat);
  xdotool("key alt+shift+t");
  EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("三楼的打印机又没纸了。"); }),
            json("三楼的打印机又没纸了。"));
  EXPECT_TRUE(panel_shows("[data-translation]"));

  // Two more entries, then kivo is killed while it writes history and saves settings.
  std::vector<std::string> sources = {"The printer on the third floor is out of paper again."};
  for (const std::string text : {"Lunch is at noon.", "The meeting moved to Friday afternoon."}) {
    const std::size_t asked = chat_requests(openai_fake).size();
    openai_fake.push(openai_answer({"译文：", text}), kivo::fake::RouteFilter::Chat);
    app.select_all_of(text);
    xdotool("key alt+shift+t");
    ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() == asked + 1; }));
    wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
              [&](const json& v) { return v == json("译文：" + text); });
    sources.push_back(text);
  }
  ASSERT_TRUE(eventually([&] {
    const json rows = invoke("compose", "history_query", {{"limit", 100}, {"offset", 0}}).value("ok", json());
    return rows.is_array() && rows.size() == sources.size();
  })) << "the three entries did not reach the history";
  // Settings saves one after another from the settings page's side, and a translation that
  // ends (and writes its history row) while they run.
  const std::vector<std::string> langs = {"en", "ja", "ko", "fr"};
  driver().switch_to(handles().at("compose"));
  driver().execute(R"(
    const [settings, langs] = arguments;
    let n = 0;
    window.__saving = setInterval(() => {
      settings.secondaryTargetLang = langs[n++ % langs.length];
      window.__KIVO__.invoke('save_settings', {settings}).catch(() => {});
    }, 5);)",
                   json::array({invoke("compose", "get_settings").value("ok", json()), langs}));
  openai_fake.push(openai_answer({"最后一条"}), kivo::fake::RouteFilter::Chat);
  const std::size_t asked = chat_requests(openai_fake).size();
  app.select_all_of("One last sentence before the crash.");
  xdotool("key alt+shift+t");
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() == asked + 1; }, 30s));
  std::this_thread::sleep_for(20ms);  // the answer is on its way; the history write follows it
  kill_kivo();

  ASSERT_NO_FATAL_FAILURE(start_kivo(3, false));
  const json settings = settings_file();
  ASSERT_TRUE(settings.is_object()) << "settings.json is unreadable: " << test_support::read_file(settings_path());
  EXPECT_NE(std::find(langs.begin(), langs.end(), settings.value("secondaryTargetLang", "")), langs.end())
      << settings.dump();
  EXPECT_TRUE(settings.value("onboardingDone", false));
  for (const auto& entry : fs::directory_iterator(config()))
    EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
  const json rows = invoke("compose", "history_query", {{"limit", 100}, {"offset", 0}}).value("ok", json());
  ASSERT_TRUE(rows.is_array()) << rows;
  for (const auto& source : sources) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const json& r) { return r.value("sourceText", "") == source; }))
        << source << " is missing from the history";
  }
}

}  // namespace
}  // namespace kivo::journeys
