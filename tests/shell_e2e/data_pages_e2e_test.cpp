// The compose, history and comparison windows inside the real application
// (`kivo --automation`): the fake model provider answers as the custom
// endpoint and as four catalogue providers, their keys sit in the private
// session's keyring (with-keyring.sh), and the rows land in the real
// history.db of a private home. Keys go to the focused window of the X
// display; CLIPBOARD is read with xclip. Screenshots go to the build tree for
// a person to look at; nothing compares their pixels.

#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "desktop_complete.hpp"
#include "host_session.hpp"
#include "started_host.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"

using kivo::e2e::HostSession;
using kivo::e2e::WebDriver;
using kivo::e2e::WebDriverError;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fake = kivo::fake;

namespace {

// Standard output of a shell command line; "" when it fails to run.
std::string run(const std::string& command) { return kivo::e2e::command_output(command); }

bool visible(const std::string& title) {
  return !run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
}

// Polls with a generous limit: the suite shares a busy machine.
bool until(const std::function<bool()>& ok, int tenths = 300) {
  for (int i = 0; i < tenths; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

constexpr const char* kCompareProviders[] = {"openai", "deepseek", "qwen", "zhipu"};

class DataPagesInKivo : public ::testing::Test {
 protected:
  static inline std::unique_ptr<HostSession> session;
  static inline WebDriver* driver = nullptr;
  static inline std::unique_ptr<fake::FakeProvider> provider;
  static inline std::map<std::string, std::string> handles;  // window label -> WebDriver handle
  static inline std::string skip_reason;  // a tool or the display missing: the tests skip
  static inline fs::path home;

  static fs::path config() { return home / ".config/app.kivo.desktop"; }

  static void SetUpTestSuite() {
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xclip"}) {
      if (access(tool, X_OK) != 0) {
        skip_reason = std::string(tool) + " is not installed (scripts/setup.sh)";
        return;
      }
    }
    provider = std::make_unique<fake::FakeProvider>();
    char pattern[] = "/tmp/kivo-data-e2e.XXXXXX";
    home = mkdtemp(pattern);
    // A returning user translating with the custom endpoint; four catalogue
    // providers for the comparison, all of them the fake provider.
    json bases = json::object();
    for (const char* id : kCompareProviders) bases[id] = provider->url("/v1");
    fs::create_directories(config());
    std::ofstream(config() / "settings.json") << json{{"onboardingDone", true},
                                                      {"providerId", "custom"},
                                                      {"model", "fake-model"},
                                                      {"customBaseUrl", provider->url("/v1")},
                                                      {"targetLang", "zh-CN"},
                                                      {"compareProviders", kCompareProviders},
                                                      {"providerBaseUrls", bases}}
                                                     .dump();
    // From here on what goes wrong is kivo's failure: a failure added here fails the run (gtest
    // then skips the suite's tests).
    if (!kivo::e2e::keep_started(
            kivo::e2e::start_with_pages(KIVO_BINARY, kivo::e2e::private_home_environment(home), 3, 90s, config()),
            session, handles, skip_reason, "kivo's windows did not load their pages"))
      return;
    driver = &session->driver();
    try {
      // The keys, saved the way the settings window saves them.
      for (const char* id : {"custom", "openai", "deepseek", "qwen", "zhipu"}) {
        const json saved = invoke("compose", "save_api_key", {{"providerId", id}, {"apiKey", std::string("sk-e2e-") + id}});
        if (saved.contains("err")) {
          ADD_FAILURE() << "saving the key of " << id << " failed: " << saved.dump();
          return;
        }
      }
      // The compose page reads the configured providers once, when it loads:
      // loaded again, it offers the providers whose keys were just saved.
      driver->switch_to(handles.at("compose"));
      try {
        driver->execute("location.reload()");
      } catch (const WebDriverError&) {
        // The page went before the script's answer came back: the reload is under way.
      }
      // Until the new page is there, a script can also meet the old one going.
      json offered;
      until(
          [&] {
            try {
              offered = driver->execute("return document.querySelectorAll('select')[2]?.options.length ?? 0");
            } catch (const WebDriverError&) {
              return false;
            }
            return offered.is_number() && offered.get<int>() >= 6;
          },
          600);
      if (!offered.is_number() || offered.get<int>() < 6) ADD_FAILURE() << "the reloaded compose page offers no providers";
    } catch (const WebDriverError& e) {
      ADD_FAILURE() << "WebDriver: " << e.message;
    }
  }

  static void TearDownTestSuite() {
    session.reset();  // ends kivo and the driver
    provider.reset();
    if (!home.empty()) fs::remove_all(home);
  }

  void SetUp() override {
    if (!skip_reason.empty()) KIVO_SKIP_MISSING() << skip_reason;
  }

  // A command of a window's page: {ok: reply} or {err: text}.
  static json invoke(const std::string& label, const std::string& command, const json& args = json::object()) {
    driver->switch_to(handles.at(label));
    return driver->execute_async(
        "const [cmd, args, done] = arguments;"
        "window.__KIVO__.invoke(cmd, args).then(r => done({ok: r === undefined ? null : r}), e => done({err: String(e)}));",
        json::array({command, args}));
  }

  // Shows a window on screen at a size and gives it the keyboard focus.
  static void show(const std::string& label, const std::string& title, int width, int height) {
    driver->switch_to(handles.at(label));
    driver->set_window_rect(80, 80, width, height);
    std::string window;
    until([&] {
      window = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
      return !window.empty();
    });
    ASSERT_FALSE(window.empty()) << "no visible window titled " << title;
    run("xdotool windowactivate --sync " + window);
  }

  static void keys(const std::string& sequence) { run("xdotool key --delay 60 " + sequence); }
  static void type(const std::string& text) { run("xdotool type --delay 40 '" + text + "'"); }

  static json wait_for(const std::string& script, const std::function<bool(const json&)>& ok, int tenths = 300) {
    json got;
    until(
        [&] {
          got = driver->execute(script);
          return ok(got);
        },
        tenths);
    return got;
  }

  static json text_of(const std::string& selector) {
    return driver->execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                           json::array({selector}));
  }

  static json wait_text(const std::string& selector, const std::string& want) {
    return wait_for("const e = document.querySelector(" + json(selector).dump() + "); return e ? e.textContent : null",
                    [&](const json& v) { return v == json(want); });
  }

  // Presses Tab until the focused element matches the selector.
  static void tab_to(const std::string& selector) {
    for (int i = 0; i < 40; ++i) {
      if (driver->execute("return document.activeElement?.matches(arguments[0]) ?? false", json::array({selector})) ==
          json(true))
        return;
      // The next look waits for the press to land: on a loaded machine the focus moves a moment later.
      driver->execute("window.__tabFrom = document.activeElement");
      keys("Tab");
      wait_for("return document.activeElement !== window.__tabFrom", [](const json& v) { return v == json(true); }, 50);
    }
    FAIL() << "Tab never reached " << selector;
  }

  static bool asked(const std::function<bool(const fake::RecordedRequest&)>& match) {
    return until([&] {
      for (const auto& r : provider->requests())
        if (match(r)) return true;
      return false;
    });
  }

  // The page in both themes, past the theme cross-fade.
  static void screenshots(const std::string& name) {
    const fs::path folder = KIVO_SCREENSHOTS;
    fs::create_directories(folder);
    const json theme = driver->execute("return document.documentElement.getAttribute('data-theme')");
    for (const char* t : {"light", "dark"}) {
      driver->execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({t}));
      std::this_thread::sleep_for(400ms);
      std::ofstream(folder / (name + "-" + t + ".png"), std::ios::binary) << driver->window_png();
    }
    driver->execute("document.documentElement.setAttribute('data-theme', arguments[0])", json::array({theme}));
  }

  // The page-relative tops of the elements the selectors find (null for one not there), the
  // scroll offset of the document, and the page's height.
  static json tops(const std::vector<std::string>& selectors) {
    return driver->execute(
        "return {tops: arguments[0].map((s) => document.querySelector(s)?.getBoundingClientRect().top ?? null),"
        " scrolled: document.scrollingElement.scrollTop, height: innerHeight}",
        json::array({selectors}));
  }

  // Turns the mouse wheel down over a point of the window titled so, as a person scrolls.
  static void wheel_down(const std::string& title, int x, int y, int notches) {
    const std::string window = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
    ASSERT_FALSE(window.empty()) << "no visible window titled " << title;
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " click --repeat " + std::to_string(notches) + " --delay 30 5");
  }

  // The open prompt's text, or "" while none is open.
  static std::string prompt() {
    try {
      return driver->alert_text();
    } catch (const WebDriverError&) {
      return {};
    }
  }

  static std::string clipboard() { return run("xclip -o -selection clipboard 2>/dev/null"); }
};

TEST_F(DataPagesInKivo, ComposeTranslatesPicksAProviderBackTranslatesAndCommits) {
  ASSERT_NO_FATAL_FAILURE(show("compose", "kivo 撰写", 680, 520));
  driver->execute("document.querySelector('textarea').focus()");
  type("Good morning, how are you today?");
  EXPECT_EQ(wait_text("[data-translation]", "Fake translation"), json("Fake translation"));
  EXPECT_TRUE(asked([](const fake::RecordedRequest& r) {
    return r.header("authorization") == "Bearer sk-e2e-custom" && r.body.find("how are you today?") != std::string::npos;
  })) << "the typed text did not reach the custom endpoint";

  // The provider select, reached with Tab from the first choice; Down picks OpenAI.
  driver->execute("document.querySelector('select').focus()");
  ASSERT_NO_FATAL_FAILURE(tab_to("select[title='用哪个供应商翻译']"));
  keys("Down");
  EXPECT_TRUE(asked([](const fake::RecordedRequest& r) { return r.header("authorization") == "Bearer sk-e2e-openai"; }))
      << "the picked provider was not asked; the window shows: " << driver->execute("return document.body.innerText")
      << " provider select: " << driver->execute("return document.querySelectorAll('select')[2].value");
  const json header = wait_for("return document.querySelector('header span').textContent",
                               [](const json& v) { return v.is_string() && v.get<std::string>().rfind("OpenAI", 0) == 0; });
  EXPECT_EQ(header.get<std::string>().rfind("OpenAI", 0), 0u) << header;
  EXPECT_EQ(wait_text("[data-translation]", "Fake translation"), json("Fake translation"));
  screenshots("compose-translated");

  // The back-translation gets an answer of its own, given only to a request that holds the
  // translation: a forward request, or one sent with the typed text, gets the usual answer.
  fake::StreamScript back_answer;
  back_answer.pieces = {"Good morning, ", "how are you?"};
  provider->push_for("Fake translation", fake::stream_reply(back_answer));
  driver->execute("[...document.querySelectorAll('footer button')].find(b => b.textContent === '回译自检').click()");
  const json back = wait_for("return document.querySelector('[data-back-translation]')?.textContent ?? document.querySelector('footer [role=status]').textContent",
                             [](const json& v) { return v == json("Good morning, how are you?"); });
  EXPECT_EQ(back, json("Good morning, how are you?")) << "the back-translation did not appear";
  // Its request asks about the translation alone, not the typed text.
  json back_request;
  EXPECT_TRUE(asked([&](const fake::RecordedRequest& r) {
    if (r.body.find("Fake translation") == std::string::npos) return false;
    back_request = json::parse(r.body, nullptr, false);
    return true;
  })) << "no request carried the translation";
  if (back_request.is_object()) {
    const json& messages = back_request["messages"];
    ASSERT_FALSE(messages.empty()) << back_request;
    EXPECT_EQ(messages.back()["role"], "user");
    EXPECT_EQ(messages.back()["content"], "Fake translation") << back_request;
    EXPECT_EQ(back_request.dump().find("how are you today?"), std::string::npos) << back_request;
  }
  screenshots("compose-back");

  // Ctrl+Enter from the editor copies and hides.
  driver->execute("document.querySelector('textarea').focus()");
  keys("ctrl+Return");
  EXPECT_TRUE(until([] { return clipboard() == "Fake translation"; })) << "CLIPBOARD holds: " << clipboard();
  EXPECT_TRUE(until([] { return !visible("kivo 撰写"); })) << "the compose window is still on screen";
}

TEST_F(DataPagesInKivo, ComposeShowsAFailedTranslationAndEscapeHides) {
  ASSERT_NO_FATAL_FAILURE(show("compose", "kivo 撰写", 680, 520));
  for (int i = 0; i < 4; ++i) provider->push(fake::body_reply(500, R"({"error":{"message":"upstream exploded"}})"), fake::RouteFilter::Chat);
  driver->execute("document.querySelector('textarea').focus()");
  keys("ctrl+a BackSpace");
  type("This request fails.");
  const json alert = wait_for("return document.querySelector('[role=alert]')?.textContent ?? null",
                              [](const json& v) { return v.is_string(); }, 600);
  EXPECT_TRUE(alert.is_string()) << "no error box";
  screenshots("compose-error");
  provider->reset();
  keys("Escape");
  EXPECT_TRUE(until([] { return !visible("kivo 撰写"); })) << "Escape left the compose window on screen";
}

TEST_F(DataPagesInKivo, HistoryListsFiltersStarsDeletesAndClears) {
  // Two translations from the compose window: the custom endpoint's model and OpenAI's.
  ASSERT_EQ(invoke("compose", "compose_translate",
                   {{"text", "alpha apples"}, {"sourceLang", nullptr}, {"targetLang", nullptr},
                    {"providerId", nullptr}, {"model", nullptr}, {"styleId", nullptr}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(asked([](const fake::RecordedRequest& r) { return r.body.find("alpha apples") != std::string::npos; }));
  // The first is in the history before the second starts, so the second is the newer row.
  ASSERT_TRUE(until([] {
    return invoke("compose", "history_query", {{"limit", 100}, {"offset", 0}}).dump().find("alpha apples") !=
           std::string::npos;
  }));
  ASSERT_EQ(invoke("compose", "compose_translate",
                   {{"text", "beta bananas"}, {"sourceLang", nullptr}, {"targetLang", nullptr},
                    {"providerId", "openai"}, {"model", nullptr}, {"styleId", nullptr}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(asked([](const fake::RecordedRequest& r) { return r.body.find("beta bananas") != std::string::npos; }));

  ASSERT_EQ(invoke("compose", "open_history"), json({{"ok", nullptr}}));
  handles = driver->windows_by_label(4, 60s);
  ASSERT_EQ(handles.count("history"), 1u) << "the history window did not open";
  ASSERT_NO_FATAL_FAILURE(show("history", "kivo 翻译历史", 820, 620));
  const std::string rows = "return [...document.querySelectorAll('[data-row]')].map(r => r.querySelector('p').nextSibling.textContent)";
  const auto refreshed = [&](const std::function<bool(const json&)>& ok) {
    return wait_for("window.dispatchEvent(new Event('focus'));" + rows, ok);
  };
  // The newest row first; both of this test's rows are listed.
  const auto unfiltered = [](const json& v) {
    return v.size() >= 2 && v.get<std::vector<std::string>>().front() == "beta bananas" &&
           std::find(v.begin(), v.end(), json("alpha apples")) != v.end();
  };
  json shown = refreshed(unfiltered);
  ASSERT_TRUE(unfiltered(shown)) << shown;
  // The usage chart comes from a query of its own, answered after the rows or before them.
  EXPECT_NE(wait_for("const e = document.querySelector('[data-chart]'); return e ? e.textContent : null",
                     [](const json& v) { return !v.is_null(); }),
            json(nullptr));
  screenshots("history-rows");

  // The search field, then the model filter reached with Tab.
  driver->execute("document.querySelector('input[type=search]').focus()");
  type("alpha");
  EXPECT_EQ(wait_for(rows, [](const json& v) { return v == json::array({"alpha apples"}); }), json::array({"alpha apples"}));
  keys("ctrl+a BackSpace");
  ASSERT_TRUE(unfiltered(wait_for(rows, unfiltered))) << driver->execute(rows);
  ASSERT_NO_FATAL_FAILURE(tab_to("select[aria-label='全部模型']"));
  keys("Down");  // the first model by name: fake-model, the custom endpoint's
  const auto only_custom = [](const json& v) {
    bool alpha = false;
    for (const auto& r : v) {
      if (r == "beta bananas") return false;
      alpha = alpha || r == "alpha apples";
    }
    return alpha;
  };
  EXPECT_TRUE(only_custom(wait_for(rows, only_custom))) << driver->execute(rows);
  keys("Up");
  ASSERT_TRUE(unfiltered(wait_for(rows, unfiltered))) << driver->execute(rows);

  // Star the first row by keys; it appears among the favourites.
  driver->execute("document.querySelector('[data-row] button').focus()");
  keys("Return");
  EXPECT_EQ(wait_text("[role=tablist] button:nth-child(2)", "收藏 1"), json("收藏 1"));
  EXPECT_EQ(text_of("[data-row] button"), json("★ 已收藏"));
  driver->execute("document.querySelector('[role=tablist] button:nth-child(2)').click()");
  EXPECT_NE(wait_for("return document.querySelector('[data-favourite]') !== null", [](const json& v) { return v == json(true); }),
            json(false));
  screenshots("history-favorites");
  driver->execute("document.querySelector('[role=tablist] button').click()");

  // Delete one row without asking.
  const std::size_t before = wait_for(rows, [](const json& v) { return v.size() >= 2; }).size();
  driver->execute("[...document.querySelectorAll('[data-row] button')].find(b => b.textContent === '删除').click()");
  EXPECT_EQ(wait_for(rows, [&](const json& v) { return v.size() == before - 1; }).size(), before - 1);

  // Clear: the confirmation declined keeps the rows, accepted removes them.
  const std::string clear = "setTimeout(() => [...document.querySelectorAll('button')].find(b => b.textContent === '清空历史').click(), 0)";
  driver->execute(clear);
  EXPECT_TRUE(until([] { return prompt() == "确定清空全部翻译历史？收藏不受影响。"; }));
  driver->answer_alert(false);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(driver->execute(rows).size(), before - 1);
  driver->execute(clear);
  EXPECT_TRUE(until([] { return !prompt().empty(); }));
  driver->answer_alert(true);
  EXPECT_EQ(wait_for(rows, [](const json& v) { return v.empty(); }), json::array());
  EXPECT_EQ(text_of("[data-favourite]"), json(nullptr));  // the favourites tab is not shown
  EXPECT_EQ(wait_text("[role=tablist] button:nth-child(2)", "收藏 1"), json("收藏 1"));  // favourites stay

  // Private mode: the notice names where to turn it off.
  json settings = invoke("history", "get_settings")["ok"];
  settings["privacyMode"] = true;
  ASSERT_TRUE(invoke("history", "save_settings", {{"settings", settings}}).contains("ok"));
  const json notice = wait_for("window.dispatchEvent(new Event('focus')); return document.querySelector('[data-privacy-notice]')?.textContent ?? null",
                               [](const json& v) { return v.is_string(); });
  EXPECT_NE(notice.get<std::string>().find("「设置 → 高级 → 历史与隐私」"), std::string::npos) << notice;
  screenshots("history-privacy");
  settings["privacyMode"] = false;
  invoke("history", "save_settings", {{"settings", settings}});
}

TEST_F(DataPagesInKivo, CompareStreamsFourCardsRecordsAPickAndEscapeCancels) {
  ASSERT_NO_FATAL_FAILURE(show("compare", "kivo 对比", 1100, 560));
  EXPECT_EQ(wait_for("return document.querySelector('[data-empty]')?.textContent ?? null",
                     [](const json& v) { return v.is_string() && v.get<std::string>().find("Alt+P") != std::string::npos; })
                .is_string(),
            true);
  screenshots("compare-empty");

  // OpenAI answers, DeepSeek fails, Qwen is cut at the length limit, GLM keeps streaming.
  for (int i = 0; i < 4; ++i) provider->push_for("deepseek-chat", fake::body_reply(500, R"({"error":{"message":"scripted failure"}})"));
  fake::StreamScript cut;
  cut.pieces = {"Cut ", "short"};
  cut.finish = "length";
  provider->push_for("qwen-plus", fake::stream_reply(cut));
  fake::Reply held;
  held.header("content-type", "text/event-stream").write(fake::openai_text_event("Still ")).then(fake::Action::hold());
  provider->push_for("glm-4-flash", held);

  ASSERT_EQ(invoke("compare", "compare_translate", {{"text", "compare these words"}}), json({{"ok", nullptr}}));
  const std::string statuses = "return [...document.querySelectorAll('[data-card]')].map(c => c.dataset.status)";
  const json seen = wait_for(statuses, [](const json& v) {
    return v == json::array({"done", "error", "done", "streaming"});
  }, 600);
  EXPECT_EQ(seen, json::array({"done", "error", "done", "streaming"}));
  EXPECT_NE(text_of("[data-card='2']").get<std::string>().find("译文可能不完整"), std::string::npos);
  screenshots("compare-cards");

  // Pick the first card with the keyboard.
  driver->execute("[...document.querySelectorAll('[data-card=\"0\"] button')].find(b => b.textContent === '选它').focus()");
  keys("Return");
  const json picked = wait_for("return document.querySelector('[data-card=\"0\"] button[aria-pressed=true]')?.textContent ?? null",
                               [](const json& v) { return v == json("已选为最佳"); });
  EXPECT_EQ(picked, json("已选为最佳"));
  EXPECT_TRUE(until([] {
    std::ifstream in(config() / "stats.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find("openai:gpt-4o-mini") != std::string::npos;
  })) << "stats.json holds no pick";

  // ▶ on the first card, by keys, moves it second.
  driver->execute("document.querySelector('[data-card=\"0\"] button[aria-label=\"把这张卡片右移\"]').focus()");
  keys("Return");
  EXPECT_EQ(wait_for("return [...document.querySelectorAll('[data-card]')].map(c => c.dataset.card)",
                     [](const json& v) { return v.size() == 4 && v[1] == "0"; })[1],
            json("0"));

  // Escape cancels the run (the streaming card ends) and hides the window.
  keys("Escape");
  EXPECT_TRUE(until([] { return !visible("kivo 对比"); })) << "Escape left the comparison on screen";
  EXPECT_EQ(wait_for("return document.querySelector('[data-card=\"3\"]').dataset.status",
                     [](const json& v) { return v == json("error"); }),
            json("error"));
}

TEST_F(DataPagesInKivo, HistoryWithManyRowsScrollsItsListUnderFixedControls) {
  // 200 rows of yesterday, written into the store kivo keeps open, as the translations would.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((config() / "history.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  const int wrote = sqlite3_exec(db, R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
    INSERT INTO history (created_at, source_text, translated_text, target_lang, provider_id, model, style_id, scene,
                         source_app, input_tokens, output_tokens, cost_usd)
    SELECT strftime('%s', 'now') - 86400 - i, 'row ' || i || ' source', 'row ' || i || ' translation', 'zh-CN', 'openai',
           'gpt-4o-mini', '', 'selection', 'gedit', 10, 4, 0.0001 FROM n;)",
                                 nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(wrote, SQLITE_OK);

  if (handles.count("history") == 0) {
    ASSERT_EQ(invoke("compose", "open_history"), json({{"ok", nullptr}}));
    handles = driver->windows_by_label(4, 60s);
    ASSERT_EQ(handles.count("history"), 1u) << "the history window did not open";
  }
  ASSERT_NO_FATAL_FAILURE(show("history", "kivo 翻译历史", 820, 620));
  driver->execute("document.querySelector('[role=tablist] button').click()");
  EXPECT_GE(wait_for("window.dispatchEvent(new Event('focus')); return document.querySelectorAll('[data-row]').length",
                     [](const json& n) { return n.is_number() && n.get<int>() >= 100; })
                .get<int>(),
            100);
  const std::vector<std::string> controls = {"input[type=search]", "[role=tablist]", "select[aria-label='全部模型']",
                                             "[data-usage]"};
  const json before = tops(controls);
  screenshots("history-many-rows");

  // The wheel over the list scrolls the list alone.
  ASSERT_NO_FATAL_FAILURE(wheel_down("kivo 翻译历史", 300, 500, 15));
  const json list = wait_for("return document.querySelector('[data-row]').parentElement.parentElement.scrollTop",
                             [](const json& v) { return v.is_number() && v.get<double>() > 0; }, 100);
  EXPECT_GT(list.get<double>(), 0) << "the list did not scroll";
  const json after = tops(controls);
  EXPECT_EQ(after["tops"], before["tops"]) << "the search field, tabs, filters or usage line moved";
  EXPECT_EQ(after["scrolled"], json(0)) << "the whole page scrolled";
  for (const auto& top : after["tops"]) {
    EXPECT_TRUE(top.is_number() && top.get<double>() >= 0 && top.get<double>() < after["height"].get<double>()) << after;
  }
  screenshots("history-many-rows-scrolled");
}

TEST_F(DataPagesInKivo, CompareScrollsALongAnswerInsideItsCard) {
  provider->reset();
  fake::StreamScript long_answer;
  for (int i = 1; i <= 120; ++i) long_answer.pieces.push_back("Line " + std::to_string(i) + " of a long answer.\n");
  provider->push_for("gpt-4o-mini", fake::stream_reply(long_answer));
  ASSERT_NO_FATAL_FAILURE(show("compare", "kivo 对比", 1100, 560));
  ASSERT_EQ(invoke("compare", "compare_translate", {{"text", "a text with a long answer"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(wait_for("return document.querySelector('[data-card=\"0\"]')?.dataset.status ?? null",
                     [](const json& v) { return v == json("done"); }, 600),
            json("done"));
  const std::string body = "[data-card='0'] [data-text]";
  const std::vector<std::string> controls = {"main > header button", "[data-card='0'] header button",
                                             "[data-card='0'] footer button", "[data-card='1'] header button"};
  // The finished card's footer buttons come with a render after its status: measured once all are there.
  json before;
  until([&] {
    before = tops(controls);
    for (const auto& top : before["tops"]) {
      if (!top.is_number()) return false;
    }
    return true;
  });
  for (const auto& top : before["tops"]) {
    EXPECT_TRUE(top.is_number() && top.get<double>() < before["height"].get<double>()) << "off the window: " << before;
  }
  screenshots("compare-long-answer");

  const json card = driver->execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                                    "return [Math.round(r.left + r.width / 2), Math.round(r.top + 80)]",
                                    json::array({body}));
  ASSERT_NO_FATAL_FAILURE(wheel_down("kivo 对比", card[0].get<int>(), card[1].get<int>(), 15));
  const json scrolled = wait_for("return document.querySelector(\"" + body + "\").parentElement.scrollTop",
                                 [](const json& v) { return v.is_number() && v.get<double>() > 0; }, 100);
  EXPECT_GT(scrolled.get<double>(), 0) << "the card's text did not scroll";
  const json after = tops(controls);
  EXPECT_EQ(after["tops"], before["tops"]) << "the close button or a card's buttons moved";
  EXPECT_EQ(after["scrolled"], json(0)) << "the whole page scrolled";
  screenshots("compare-long-answer-scrolled");
}

}  // namespace
