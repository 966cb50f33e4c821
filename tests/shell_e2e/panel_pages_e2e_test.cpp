// The floating panel and the quick panel in the real shell (the test host's
// page protocol, bridge and event delivery) with the application's commands
// scripted and the translate:// events emitted as a translation run sends
// them: what each state draws, in the light and dark themes, and the keys.
// Screenshots: <build>/screenshots/<page>-<state>-<theme>.png, for a person
// to look at; nothing compares their pixels.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "host_session.hpp"
#include "started_host.hpp"
#include "webdriver.hpp"

using kivo::e2e::HostSession;
using kivo::e2e::WebDriver;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Code points from the WebDriver standard's private-use range: inside the text given to send_keys
// they stand for key presses, not for characters to type.
const char* const kEscape = "\ue00c";
const char* const kControl = "\ue009";
const char* const kEnter = "\ue007";

// All tests share one running host, so the state of the pages, the theme and the host's record of
// calls carry over from one test to the next. A test plays the application's part by emitting
// events, then checks what the page draws and which commands it called. Helpers that name a window
// leave the driver on it, and those that go through invoke("panel", ...) leave it on the panel;
// switch back before using the driver directly on another window.
class PanelPagesInShell : public ::testing::Test {
 protected:
  static inline std::unique_ptr<HostSession> session;
  // Borrowed from session, so it is usable only between the start in SetUpTestSuite and the reset
  // in TearDownTestSuite.
  static inline WebDriver* driver = nullptr;
  // Window label to WebDriver handle. It holds the start-up windows at first and is replaced once
  // the quick window is open.
  static inline std::map<std::string, std::string> handles;
  static inline std::string skip_reason;  // the display or the driver missing: the tests skip
  // Shared by the tests because they drive the same panel page. Each simulated run takes a fresh
  // id and repeats it in all of its events.
  static inline int next_request = 1;

  // The order matters: the driver is set before the first invoke, which needs it, the commands are
  // scripted before the quick window opens and loads its data, and the locale is sent last so that
  // the quick window gets it too.
  static void SetUpTestSuite() {
    // The shell failed: a failure added here fails the run (gtest then skips the suite's tests).
    if (!kivo::e2e::keep_started(kivo::e2e::start_with_pages(KIVO_SHELL_E2E_HOST, {}, 3, 120s), session, handles,
                                 skip_reason, "the shell's pages did not load"))
      return;
    driver = &session->driver();
    // The application's commands as the pages use them, scripted.
    const json providers = json::array({{{"id", "openai"}, {"label", "OpenAI"}, {"defaultModel", "gpt-4o-mini"}},
                                        {{"id", "ollama"}, {"label", "Ollama（本机）"}, {"defaultModel", ""}}});
    // Only the first entry has a fullTranslation, and it differs from the short translation by the
    // closing 。 so the copy test can tell which of the two was copied. That test also counts on
    // there being three entries.
    const json recent = json::array(
        {{{"id", 3}, {"source", "The quick brown fox jumps over the lazy dog"}, {"translation", "敏捷的棕色狐狸跳过了懒狗"},
          {"model", "gpt-4o-mini"}, {"fullTranslation", "敏捷的棕色狐狸跳过了懒狗。"}},
         {{"id", 2}, {"source", "good morning"}, {"translation", "早上好"}, {"model", "gpt-4o-mini"}},
         {{"id", 1}, {"source", "thanks"}, {"translation", "谢谢"}, {"model", "deepseek-chat"}}});
    for (const auto& [command, reply] : std::map<std::string, json>{
             {"panel_pinned", false},
             {"configured_providers", providers},
             {"style_catalog", json::array({{{"id", "standard"}, {"label", "标准"}, {"custom", false}}})},
             {"favorites_status", json::array({false})},
             {"quick_state", {{"paused", false}, {"providerLabel", "OpenAI"}, {"model", "gpt-4o-mini"}, {"recent", recent}}},
             {"set_paused", true}})
      invoke("panel", "script", {{"command", command}, {"reply", reply}});
    // Scripted without a reply: for these, what matters to the tests is at most that the call was
    // recorded, and with which arguments.
    for (const char* command : {"cancel_translation", "hide_panel", "copy_text", "quick_translate", "speak_text",
                                "open_settings", "retranslate", "translate_text"})
      invoke("panel", "script", {{"command", command}});
    // The quick window, opened once its commands are scripted (the panel's
    // start-up loads came before and found none: its selects stay empty).
    invoke("panel", "open_window", {{"label", "quick"}});
    handles = driver->windows_by_label(4, 120s);
    // Chinese texts in every window, as a saved locale setting sends them.
    emit_all("settings://locale", "zh-CN");
  }

  static void TearDownTestSuite() { session.reset(); }

  void SetUp() override {
    if (!skip_reason.empty()) KIVO_SKIP_MISSING() << skip_reason;
    // Four handles mean that SetUpTestSuite got past opening the quick window; the start alone
    // gives three.
    ASSERT_EQ(handles.size(), 4u) << "the pages did not load";
  }

  // Later execute, send_keys and window_png calls act on this window until the next switch. An
  // unknown label throws from at().
  static void switch_to(const std::string& label) { driver->switch_to(handles.at(label)); }

  // invoke(command, args) from the window's page: {ok: reply} or {err: error}.
  static json invoke(const std::string& label, const std::string& command, const json& args = json::object()) {
    switch_to(label);
    // WebDriver appends its own callback as the last script argument, here done. A rejected
    // promise is passed to it as err too, so a refused command returns at once instead of running
    // into the script timeout.
    return driver->execute_async(
        "const [cmd, args, done] = arguments;"
        "window.__KIVO__.invoke(cmd, args).then(r => done({ok: r}), e => done({err: e}));",
        json::array({command, args}));
  }

  static void emit_all(const std::string& event, const json& payload) {
    invoke("panel", "emit", {{"event", event}, {"payload", payload}});
  }

  // translate:// events to the panel, in order, as a run sends them.
  static void emit_panel(std::initializer_list<std::pair<std::string, json>> list) {
    json events = json::array();
    // The binding copies each pair, because the elements of an initializer_list are const and back
    // has to be added to the payload.
    for (auto [name, payload] : list) {
      payload["back"] = false;
      events.push_back(json::array({"translate://" + name, payload}));
    }
    // The whole list goes in one command, so the order of the events does not depend on several
    // round trips through the driver.
    invoke("panel", "emit_list", {{"to", "panel"}, {"events", events}});
  }

  static json start(int id, const std::string& text, const std::string& mode = "selection", bool word = false) {
    return {{"requestId", id}, {"text", text},          {"provider", "OpenAI"}, {"model", "gpt-4o-mini"},
            {"targetLang", "中文"}, {"wordMode", word}, {"mode", mode}};
  }

  // These figures come back in the footer that the states test compares, so change both together.
  static json done(int id, const json& warning = nullptr) {
    return {{"requestId", id},  {"warning", warning}, {"model", "gpt-4o-mini"}, {"inputTokens", 1200},
            {"outputTokens", 345}, {"estimated", true}, {"costUsd", 0.0031},      {"firstTokenMs", 412},
            {"totalMs", 2950},  {"replaced", false},  {"offline", false}};
  }

  // Runs the script in the page until it returns true (or a minute passes: the machine may be busy).
  static json wait_for(const std::string& label, const std::string& script) {
    switch_to(label);
    json got;
    for (int i = 0; i < 600; ++i) {
      got = driver->execute(script);
      // Only a real true ends the wait, not a merely truthy value, which is why the scripts use
      // === or !!. After 600 tries the last result is returned, and the caller's comparison then
      // fails showing it.
      if (got == json(true)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  // Filters the host's record by command name only: it includes calls from every window and from
  // earlier tests.
  static json calls(const std::string& command) {
    json out = json::array();
    // Kept in a variable because looping directly over a member of the returned temporary would
    // leave the loop with a dangling reference.
    const json all = invoke("panel", "calls");
    for (const auto& c : all["ok"])
      if (c["command"] == command) out.push_back(c);
    return out;
  }

  // The command's calls once there are `count` of them (or a minute passed).
  static json wait_calls(const std::string& command, std::size_t count) {
    json got;
    for (int i = 0; i < 600; ++i) {
      got = calls(command);
      // At least count, so the result can hold more; callers that need an exact number compare the
      // size themselves.
      if (got.size() >= count) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  static void theme(const std::string& name) {
    emit_all("settings://theme", name);
    // Waits only for the two pages that get photographed. The map is sorted by label, so the
    // driver ends on quick.
    for (const auto& [label, handle] : handles)
      if (label == "panel" || label == "quick")
        wait_for(label, "return document.documentElement.getAttribute('data-theme') === '" + name + "'");
    std::this_thread::sleep_for(400ms);  // past the theme cross-fade
  }

  static void shoot(const std::string& label, const std::string& state, const std::string& theme_name) {
    switch_to(label);
    const fs::path folder = KIVO_SCREENSHOTS;
    fs::create_directories(folder);
    const std::string png = driver->window_png();
    // A PNG file starts with one non-text byte followed by the letters PNG. A failure here leaves
    // only this helper: no file is written and the calling test goes on.
    ASSERT_EQ(png.substr(1, 3), "PNG");
    std::ofstream(folder / (label + "-" + state + "-" + theme_name + ".png"), std::ios::binary) << png;
  }

  static std::string text(const std::string& label, const std::string& selector) {
    switch_to(label);
    json got = driver->execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                               json::array({selector}));
    // The marker keeps a missing element apart from one whose text is empty.
    return got.is_string() ? got.get<std::string>() : "(none)";
  }
};

// The idle pictures of both themes come first, while no run has reached the panel yet. After that
// each theme goes through streaming, done, word card, error and recognised text on the same page.
TEST_F(PanelPagesInShell, PanelStatesInLightAndDark) {
  switch_to("panel");
  driver->set_window_rect(200, 200, 420, 360);
  // The header's three labels run together. They match only in Chinese, so this also waits until
  // the locale event has taken effect.
  EXPECT_EQ(wait_for("panel", "return document.querySelector('header').textContent === '钉住设置收起'"), json(true));
  for (const std::string t : {"light", "dark"}) {
    theme(t);
    shoot("panel", "idle", t);
  }

  for (const std::string t : {"light", "dark"}) {
    theme(t);
    int id = next_request++;
    // No done event yet, so the panel is still streaming when the picture is taken. The three
    // pieces must appear joined in the order sent.
    emit_panel({{"start", start(id, "Streaming brings each piece of the answer as soon as the model writes it.")},
                {"delta", {{"requestId", id}, {"text", "流式传输让模型"}}},
                {"delta", {{"requestId", id}, {"text", "写出的每一段"}}},
                {"delta", {{"requestId", id}, {"text", "答案"}}}});
    EXPECT_EQ(wait_for("panel", "return document.querySelector('[data-translation]')?.textContent === '流式传输让模型写出的每一段答案'"), json(true));
    EXPECT_EQ(text("panel", "header span"), "OpenAI · gpt-4o-mini · 中文");
    shoot("panel", "streaming", t);

    // Same id as above: the run continues, and its done event brings the footer.
    emit_panel({{"delta", {{"requestId", id}, {"text", "立刻出现。"}}},
                {"done", done(id, "译文可能不完整：输出触到了模型的长度上限，或连接中途断开")}});
    EXPECT_EQ(wait_for("panel", "return !!document.querySelector('footer')"), json(true));
    // Built from done(): 1200 input and 345 output tokens, 估算 because estimated is true, the cost
    // 0.0031, then 412 ms to the first token out of 2950 ms.
    EXPECT_EQ(text("panel", "footer"), "1200 → 345 tokens（估算） · $0.0031 · 首字 412ms / 共 2950ms");
    shoot("panel", "done", t);

    id = next_request++;
    // In word mode the answer arrives as one card event instead of text pieces.
    emit_panel({{"start", start(id, "run", "selection", true)},
                {"card", {{"requestId", id},
                        {"word", "run"},
                        {"phonetic", "/rʌn/"},
                        {"senses", json::array({{{"partOfSpeech", "v."}, {"definition", "跑；奔跑"}},
                                                {{"partOfSpeech", "v."}, {"definition", "经营；管理"}},
                                                {{"partOfSpeech", "n."}, {"definition", "跑步；一段路程"}}})},
                        {"forms", json::array({"ran", "run", "running", "runs"})},
                        {"examples", json::array({{{"source", "She runs every morning."}, {"target", "她每天早上跑步。"}}})}}},
                {"done", done(id)}});
    EXPECT_EQ(wait_for("panel", "return !!document.querySelector('[data-word-card]') && !!document.querySelector('footer')"), json(true));
    shoot("panel", "word-card", t);

    id = next_request++;
    emit_panel({{"start", start(id, "A request that the provider refuses.")},
                {"delta", {{"requestId", id}, {"text", "提供方拒绝"}}},
                {"error", {{"requestId", id}, {"message", "请求超时"}, {"actions", json::array({"retry", "switch_model", "check_network"})},
                           {"needsPermission", false}, {"permission", nullptr}, {"source", "A request that the provider refuses."}}}});
    EXPECT_EQ(wait_for("panel", "return !!document.querySelector('[role=alert]')"), json(true));
    // The message followed by the button texts 重试 and 打开模型设置. Three actions are sent, but
    // check_network adds no text to the alert.
    EXPECT_EQ(text("panel", "[role=alert]"), "请求超时重试打开模型设置");
    shoot("panel", "error", t);

    id = next_request++;
    emit_panel({{"start", start(id, "Recognised text, with one misread w0rd.", "ocr")},
                {"delta", {{"requestId", id}, {"text", "识别出的文字，有一个读错的词。"}}},
                {"done", done(id)}});
    // In ocr mode the source text stands in an editable box. Waiting for the footer as well means
    // the run has finished before the text is edited.
    EXPECT_EQ(wait_for("panel", "return document.querySelector('textarea')?.value === 'Recognised text, with one misread w0rd.' && !!document.querySelector('footer')"), json(true));
    // Any edit will do: one typed space makes the source differ, and the 重译 button must then
    // appear.
    driver->send_keys("textarea", " ");
    EXPECT_EQ(wait_for("panel", "return [...document.querySelectorAll('button')].some(b => b.textContent === '重译')"), json(true));
    shoot("panel", "ocr", t);
  }
}

TEST_F(PanelPagesInShell, EscapeCancelsWhileStreamingThenHides) {
  switch_to("panel");
  driver->set_window_rect(200, 200, 420, 360);
  const int id = next_request++;
  emit_panel({{"start", start(id, "A slow answer")}, {"delta", {{"requestId", id}, {"text", "慢慢"}}}});
  ASSERT_EQ(wait_for("panel", "return document.querySelector('[data-translation]')?.textContent === '慢慢'"), json(true));
  // Counts taken beforehand, since the record may already hold such calls; the checks below look
  // for exactly one more of each.
  const std::size_t cancels = calls("cancel_translation").size();
  const std::size_t hides = calls("hide_panel").size();
  driver->send_keys("header button[aria-pressed]", kEscape);
  json cancelled = wait_calls("cancel_translation", cancels + 1);
  ASSERT_EQ(cancelled.size(), cancels + 1);
  EXPECT_EQ(cancelled.back()["window"], "panel");
  // The run answers the cancel with its error; the text received stays.
  emit_panel({{"error", {{"requestId", id}, {"message", "请求已取消"}, {"actions", json::array()},
                         {"needsPermission", false}, {"permission", nullptr}, {"source", "A slow answer"}}}});
  ASSERT_EQ(wait_for("panel", "return document.querySelector('[role=alert]')?.textContent === '请求已取消'"), json(true));
  EXPECT_EQ(text("panel", "[data-translation]"), "慢慢");
  switch_to("panel");
  driver->send_keys("header button[aria-pressed]", kEscape);
  EXPECT_EQ(wait_calls("hide_panel", hides + 1).size(), hides + 1);
  // Checked after the hide was recorded: the second Escape must not have sent another cancel.
  EXPECT_EQ(calls("cancel_translation").size(), cancels + 1);
}

TEST_F(PanelPagesInShell, QuickPanelListsCopiesAndSends) {
  switch_to("quick");
  driver->set_window_rect(900, 120, 340, 420);
  ASSERT_EQ(wait_for("quick", "return document.querySelectorAll('button[title]').length === 3"), json(true));
  EXPECT_EQ(text("quick", "[data-model-line]"), "OpenAI · gpt-4o-mini");
  for (const std::string t : {"light", "dark"}) {
    theme(t);
    shoot("quick", "recent", t);
  }
  // Typed into, sent with Ctrl+Enter; plain Enter is a new line.
  switch_to("quick");
  driver->send_keys("textarea", std::string("first") + kEnter + "second");
  // Control stays down until the end of the text of one send_keys call, so it applies to this
  // Enter only and not to the one typed above.
  driver->send_keys("textarea", std::string(kControl) + kEnter);
  json sent = wait_calls("quick_translate", 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["args"], json({{"text", "first\nsecond"}}));
  EXPECT_EQ(sent[0]["window"], "quick");
  // A recent entry copies its whole translation.
  switch_to("quick");
  // The selector takes the first entry, the fox sentence, and Enter presses its button.
  driver->send_keys("button[title]", kEnter);
  ASSERT_EQ(wait_for("quick", "return document.querySelector('[role=status]')?.textContent === '已复制译文'"), json(true));
  json copied = wait_calls("copy_text", 1);
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(copied.back()["args"], json({{"text", "敏捷的棕色狐狸跳过了懒狗。"}}));
  // Paused, as the native side replies it.
  switch_to("quick");
  // set_paused is scripted to reply true every time, so the quick panel stays paused for whatever
  // test might run after this one.
  driver->execute("[...document.querySelectorAll('header button')][0].click()");
  ASSERT_EQ(wait_for("quick", "return document.body.textContent.includes('已暂停')"), json(true));
  for (const std::string t : {"light", "dark"}) {
    theme(t);
    shoot("quick", "paused", t);
  }
}

}  // namespace
