// The run commands of the pages through the real bridge of `kivo --automation`: each page's
// command starts its run in the program, the fake model provider answers as OpenAI and
// DeepSeek, and the events come back to the window that asked. The keyring is the private
// session's (with-keyring.sh); the clipboard is the shared display's.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "host_session.hpp"
#include "started_host.hpp"
#include "keyring_lookup.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"

using kivo::e2e::HostSession;
using kivo::e2e::WebDriver;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Builds a streamed model reply from the pieces. With hold it carries no finish reason and no end
// marker and its end is Hold, so the run stays unfinished until the program gives it up. The
// cancel test depends on that.
kivo::fake::Reply answer(std::vector<std::string> pieces, bool hold = false) {
  kivo::fake::StreamScript s;
  s.pieces = std::move(pieces);
  s.delay = 40ms;
  if (hold) {
    s.finish = std::nullopt;
    s.end_marker = false;
    s.end = kivo::fake::StreamEnd::Hold;
  }
  return kivo::fake::stream_reply(s);
}

// One kivo process, one fake provider and one private home serve the whole suite. A test
// subscribes a window to events, queues the provider's answer, invokes a command in a page and
// then polls the payloads that page has gathered. Those lists live in the pages and are not
// cleared between tests, so a test's counts include whatever earlier runs sent to the same window.
class CommandsInKivo : public ::testing::Test {
 protected:
  static inline std::unique_ptr<kivo::fake::FakeProvider> provider;
  static inline std::unique_ptr<HostSession> session;
  static inline std::map<std::string, std::string> handles;  // window label -> WebDriver handle
  static inline std::string skip_reason;  // a tool or the display missing: the tests skip
  // Empty until the suite setup creates it, which is how the teardown knows whether there is
  // anything to delete.
  static inline fs::path home;
  // The replies to saving the keys, gathered in the suite setup and checked by the keyring test.
  static inline std::vector<json> key_replies;
  static inline std::set<std::string> subscribed;

  static void SetUpTestSuite() {
    // Checked before anything is created, so a skipped suite leaves no process or directory
    // behind.
    if (access("/usr/bin/xclip", X_OK) != 0) {
      skip_reason = "xclip is not installed (scripts/setup.sh)";
      return;
    }
    provider = std::make_unique<kivo::fake::FakeProvider>();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kivo-commands-e2e.XXXXXX";
    home = mkdtemp(pattern);
    const fs::path config = home / ".config/app.kivo.desktop";
    fs::create_directories(config);
    const std::string base = provider->url("/v1");
    // The temporary stream is closed at the end of the statement, so the settings are complete
    // before kivo starts and reads them. Both providers get the same base URL, which leaves the
    // model name and the text to tell their requests apart. The two "compare" entries are the two
    // cards the comparison test expects.
    std::ofstream(config / "settings.json")
        << json{{"onboardingDone", true},
                {"providerId", "openai"},
                {"model", "gpt-4o"},
                {"providerBaseUrls", {{"openai", base}, {"deepseek", base}}},
                {"sceneModels",
                 {{"compare", json::array({{{"providerId", "openai"}, {"model", "gpt-4o"}},
                                           {{"providerId", "deepseek"}, {"model", "deepseek-chat"}}})}}}}
               .dump();
    // From here on what goes wrong is kivo's failure: a failure added here fails the run (gtest
    // then skips the suite's tests).
    if (!kivo::e2e::keep_started(
            kivo::e2e::start_with_pages(KIVO_BINARY, kivo::e2e::private_home_environment(home), 3, 120s, config),
            session, handles, skip_reason, "kivo's pages did not load"))
      return;
    // The helpers look windows up with handles.at, which throws for an unknown label; checking
    // here names the window that is missing instead.
    for (const char* label : {"panel", "compose", "compare"}) {
      if (handles.count(label) == 0) {
        ADD_FAILURE() << "the " << label << " window did not load";
        return;
      }
    }
    // The two providers' keys, as the settings page stores them.
    for (auto [id, key] : {std::pair{"openai", "sk-e2e-openai"}, {"deepseek", "sk-e2e-deepseek"}}) {
      // The reply is kept, not asserted: the keyring test compares it, so a refused key shows up
      // there with its error text.
      key_replies.push_back(invoke("panel", "save_api_key", {{"providerId", id}, {"apiKey", key}}));
    }
  }

  static void TearDownTestSuite() {
    // The order counts: kivo ends while its provider still exists, and the home is deleted only
    // once no program is left that writes to it.
    session.reset();  // ends kivo and the driver
    provider.reset();
    if (!home.empty()) fs::remove_all(home);
  }

  void SetUp() override {
    // An empty reason means that no tool or display was found missing. A failure in the suite
    // setup is reported by gtest itself.
    if (!skip_reason.empty()) KIVO_SKIP_MISSING() << skip_reason;
  }

  // Valid only once the suite setup has filled session.
  static WebDriver& driver() { return session->driver(); }

  // A command of the window's page: its reply, or {"error": text}.
  static json invoke(const std::string& label, const std::string& command, const json& args = json::object()) {
    // Scripts run in the window the driver is switched to, so each helper switches first and
    // relies on no earlier choice.
    driver().switch_to(handles.at(label));
    // Starting from a resolved promise turns an exception thrown by invoke itself into a rejection
    // too, so done is called either way. A command without a result gives undefined, sent back as
    // null; that is why the tests compare a successful reply with json(nullptr).
    return driver().execute_async(R"(
      const [command, args, done] = arguments;
      Promise.resolve().then(() => window.__KIVO__.invoke(command, args)).then(
        (r) => done(r === undefined ? null : r), (e) => done({ error: String(e) }));
    )",
                                  json::array({command, args}));
  }

  // Collects the window's own payloads of the event in window.__got[event], once per window.
  static void subscribe(const std::string& label, const std::string& event) {
    // The handler stays in the page for the whole suite. A second listen for the same pair would
    // push each payload twice and break the exact counts, so a repeated call does nothing.
    if (!subscribed.insert(label + " " + event).second) return;
    driver().switch_to(handles.at(label));
    // The list is created before the listener is registered, and done is called only when listen
    // has answered. A command invoked after this returns therefore cannot outrun its listener.
    const json reply = driver().execute_async(
        "const [event, label, done] = arguments;"
        "window.__got = window.__got || {};"
        "const list = window.__got[event] = window.__got[event] || [];"
        "const h = window.__KIVO__.transformCallback(e => list.push(e.payload));"
        "window.__KIVO__.invoke('plugin:event|listen', {event, target: {kind: 'WebviewWindow', label}, handler: h})"
        "  .then(id => done({ok: id}), e => done({err: String(e)}));",
        json::array({event, label}));
    ASSERT_TRUE(reply.contains("ok")) << event << ": " << reply;
  }

  static json received(const std::string& label, const std::string& event) {
    // Returns the whole list gathered so far, not just what is new, and an empty array for an
    // event this window never subscribed to.
    driver().switch_to(handles.at(label));
    return driver().execute("return (window.__got || {})[arguments[0]] || [];", json::array({event}));
  }

  // The payloads once `done` says they are complete (or after a generous wait).
  static json wait_for(const std::string& label, const std::string& event, const std::function<bool(const json&)>& done) {
    json got;
    // Up to 600 looks with 100 ms between them, about a minute plus the time of the scripts. On a
    // timeout the last list is returned without a failure, so callers have to assert on the result
    // again.
    for (int i = 0; i < 600; ++i) {
      got = received(label, event);
      if (done(got)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  static json with_request(const json& payloads, std::uint64_t id) {
    // Keeps the order of arrival. A payload without a requestId counts as 0.
    json out = json::array();
    for (const json& p : payloads) {
      if (p.value("requestId", std::uint64_t{0}) == id) out.push_back(p);
    }
    return out;
  }

  static std::string clipboard() {
    std::string out;
    // The output is taken as it is, with no newline trimmed. An empty clipboard and a failing
    // xclip both give "", which the caller's polling treats as not there yet.
    if (FILE* pipe = popen("xclip -o -selection clipboard 2>/dev/null", "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    return out;
  }
};

TEST_F(CommandsInKivo, KeysGoToTheKeyringAndNeverToTheSettingsFile) {
  // null is the reply of a command that succeeded; a failed save would appear here as an object
  // with its error.
  EXPECT_EQ(key_replies, (std::vector<json>{nullptr, nullptr}));
  // Read back from the keyring as another of its clients reads it.
  EXPECT_EQ(kivo::platform::lookup_by_attributes("app.kivo.desktop", "openai"), "sk-e2e-openai");
  EXPECT_EQ(kivo::platform::lookup_by_attributes("app.kivo.desktop", "deepseek"), "sk-e2e-deepseek");
  std::ifstream in(home / ".config/app.kivo.desktop/settings.json", std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string settings = read.str();
  // Without this, a missing or empty file would pass the next check for the wrong reason.
  ASSERT_NE(settings.find("deepseek-chat"), std::string::npos) << "the settings file is read back";
  // Both keys begin with "sk-e2e", so one search covers the two.
  EXPECT_EQ(settings.find("sk-e2e"), std::string::npos);
}

TEST_F(CommandsInKivo, ThePanelsTranslationStreamsToThePanelAndACancelEndsItsRequest) {
  // The compose window listens as well, so that its empty list further down shows that nothing was
  // sent there, not that nobody was listening.
  for (const char* event : {"translate://start", "translate://delta", "translate://done", "translate://error"}) {
    subscribe("panel", event);
    subscribe("compose", event);
  }
  const std::string sentence = "The weather is lovely today, so we walk by the river.";
  // The answer is tied to words of the sentence, so another request does not use it up.
  provider->push_for("by the river", answer({"今天天气很好，", "所以我们", "沿着河边散步。"}));
  ASSERT_EQ(invoke("panel", "translate_text", {{"text", sentence}}), json(nullptr));
  const json done = wait_for("panel", "translate://done", [](const json& v) { return !v.empty(); });
  ASSERT_EQ(done.size(), 1u) << received("panel", "translate://error");
  const std::uint64_t id = done[0]["requestId"];
  // Filtering by the id from the done event ties the start and the deltas to that same run.
  const json starts = with_request(received("panel", "translate://start"), id);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["back"], false);
  std::string text;
  const json pieces = with_request(received("panel", "translate://delta"), id);
  EXPECT_EQ(pieces.size(), 3u) << "each piece is its own delta";
  for (const json& d : pieces) text += d["text"].get<std::string>();
  EXPECT_EQ(text, "今天天气很好，所以我们沿着河边散步。");
  EXPECT_TRUE(received("compose", "translate://start").empty()) << "the events go to the window that asked";

  // A held answer (a sentence, so its pieces stream; a short phrase would wait for a word
  // card): its first piece shows while the provider is still silent, and a cancel from the
  // panel ends it with its own request id.
  const std::string story = "Tell me a long story about the sea, the ships and the people on them.";
  provider->push_for("the ships", answer({"很长"}, /*hold=*/true));
  ASSERT_EQ(invoke("panel", "translate_text", {{"text", story}}), json(nullptr));
  // The list still holds the three deltas of the first run, so waiting for any delta would return
  // at once. The last element is the one to look at.
  const json deltas = wait_for("panel", "translate://delta", [](const json& v) {
    return !v.empty() && v.back()["text"] == "很长";
  });
  ASSERT_EQ(deltas.back()["text"], "很长");
  const std::uint64_t held = deltas.back()["requestId"];
  // Ids grow from run to run, so the held run is a different, later one.
  EXPECT_GT(held, id);
  ASSERT_EQ(invoke("panel", "cancel_translation"), json(nullptr));
  const json errors = wait_for("panel", "translate://error", [](const json& v) { return !v.empty(); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["requestId"], held);
  EXPECT_EQ(errors[0]["message"], "请求已取消");

  // The quick panel lists the finished translation first.
  const json quick = invoke("panel", "quick_state");
  // A failed command would give {"error": ...}; checking for the key first prints that text.
  ASSERT_TRUE(quick.contains("recent")) << quick;
  ASSERT_FALSE(quick["recent"].empty());
  // The cancelled story ran later but does not come first: the sentence does.
  EXPECT_EQ(quick["recent"][0]["source"], sentence);
  EXPECT_EQ(quick["recent"][0]["translation"], "今天天气很好，所以我们沿着河边散步。");
}

TEST_F(CommandsInKivo, ComposeTranslatesAndTranslatesBack) {
  for (const char* event : {"translate://start", "translate://delta", "translate://done", "compose://prefill"}) {
    subscribe("compose", event);
  }
  provider->push_for("good morning", answer({"早上好"}));
  ASSERT_EQ(invoke("compose", "compose_translate", {{"text", "good morning"}}), json(nullptr));
  json done = wait_for("compose", "translate://done", [](const json& v) { return v.size() >= 1; });
  ASSERT_EQ(done.size(), 1u);
  // Keyed on the Chinese text, which the back-translation sends as its input.
  provider->push_for("早上好", answer({"Good ", "morning"}));
  ASSERT_EQ(invoke("compose", "compose_back_translate", {{"sourceText", "good morning"}, {"translatedText", "早上好"}}),
            json(nullptr));
  // The first run's done event is still in the list, so the second run is finished when there are
  // two.
  done = wait_for("compose", "translate://done", [](const json& v) { return v.size() >= 2; });
  ASSERT_EQ(done.size(), 2u);
  const json starts = received("compose", "translate://start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["back"], false);
  EXPECT_EQ(starts[1]["back"], true);
  std::string back;
  // done[1] belongs to the back-translation. Its id leaves out the first run's "早上好", and the
  // pieces "Good " and "morning" join without an added space.
  for (const json& d : with_request(received("compose", "translate://delta"), done[1]["requestId"]))
    back += d["text"].get<std::string>();
  EXPECT_EQ(back, "Good morning");

  // Invoked from the panel, but the event has to arrive in the compose window.
  ASSERT_EQ(invoke("panel", "open_compose_with", {{"text", "bonjour"}, {"translation", "你好"}}), json(nullptr));
  const json prefill = wait_for("compose", "compose://prefill", [](const json& v) { return !v.empty(); });
  ASSERT_EQ(prefill.size(), 1u);
  EXPECT_EQ(prefill[0]["text"], "bonjour");
}

TEST_F(CommandsInKivo, CompareStreamsEveryColumnToTheCompareWindow) {
  for (const char* event : {"compare://start", "compare://delta", "compare://done", "compare://error"}) {
    subscribe("compare", event);
  }
  // Both providers answer at the same URL, so the model name in the request body picks the reply.
  // The quotes around gpt-4o match the whole JSON string; a longer name such as gpt-4o-mini would
  // not fit.
  provider->push_for("deepseek-chat", answer({"苹", "果"}));
  provider->push_for("\"gpt-4o\"", answer({"一个", "苹果"}));
  ASSERT_EQ(invoke("compare", "compare_translate", {{"text", "apple"}}), json(nullptr));
  // Each column sends its own done event, while the run as a whole sends a single start that lists
  // both cards.
  const json done = wait_for("compare", "compare://done", [](const json& v) { return v.size() >= 2; });
  ASSERT_EQ(done.size(), 2u) << received("compare", "compare://error");
  const json starts = received("compare", "compare://start");
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(starts[0]["cards"].size(), 2u);
  // Deltas of the two columns may arrive interleaved, so they are joined by column index first.
  // The cards then map each index to its model: if gpt-4o has index 0, columns[0] becomes "一个" +
  // "苹果". The test thus holds whichever model comes first.
  std::map<int, std::string> columns;
  for (const json& d : received("compare", "compare://delta")) columns[d["index"]] += d["text"].get<std::string>();
  std::map<std::string, std::string> by_model;
  for (const json& card : starts[0]["cards"]) by_model[card["model"]] = columns[card["index"]];
  EXPECT_EQ(by_model["gpt-4o"], "一个苹果");
  EXPECT_EQ(by_model["deepseek-chat"], "苹果");
}

TEST_F(CommandsInKivo, CopyTextReachesTheClipboard) {
  ASSERT_EQ(invoke("panel", "copy_text", {{"text", "复制到剪贴板 ✓"}}), json(nullptr));
  std::string got;
  // The command's reply does not prove that other programs can read the text yet, so the clipboard
  // is polled until it matches. The loop ends without a sleep once it does.
  for (int i = 0; i < 600 && got != "复制到剪贴板 ✓"; ++i) {
    got = clipboard();
    if (got != "复制到剪贴板 ✓") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(got, "复制到剪贴板 ✓");
}

}  // namespace
