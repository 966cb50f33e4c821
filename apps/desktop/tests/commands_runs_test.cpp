// The translation, comparison and quick-panel commands over a headless application: what each
// hands to the runs, the refusals that start nothing, the quick panel's status from a real
// history.db, and the comparison tally in a real stats.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands_test_support.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/run_commands.hpp"
#include "kivo/desktop/history/writes.hpp"
#include "kivo/desktop/runs/panel.hpp"

namespace kivo::desktop {
namespace {

using commands_test::CommandsTest;
using nlohmann::json;

// Sends the translation, comparison and quick-panel commands through the dispatcher and compares
// what reaches the recorded runs with the current request of the window concerned. Work is handed
// over on a pool, so a test polls through handed() or a loop of its own before it looks. Request
// ids tie a run to its window's label, and the shared cancel flag shows whether a request was
// stopped. QuickStateWithHistory opens a real history database for the preview rows, and the last
// tests follow the comparison tally from memory to stats.json.
class RunCommands : public CommandsTest {};

TEST(PreviewLine, TrimsJoinsLinesAndCutsAtSixtyCharacters) {
  const std::string sixty(60, 'a');
  // The limit counts characters, not bytes: "字" takes three bytes in UTF-8, so 60 of them are 180
  // bytes and still fit. With 61 characters the line keeps 59 and adds the ellipsis, 60 in all;
  // substr(0, 59 * 3) cuts the expected text at 177 bytes, on a character boundary.
  const std::string han60 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "字";
    return s;
  }();
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {sixty, sixty},
      {sixty + "b", std::string(59, 'a') + "…"},
      {han60, han60},
      {han60 + "字", han60.substr(0, 59 * 3) + "…"},
      {"a\nb", "a b"},
      {" \n a \n ", "a"},
      {"a\r\nb", "a\r b"},  // only line feeds become spaces
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(preview_line(c.text), c.line) << c.text;
}

TEST_F(RunCommands, BlankTextsAreRefusedBeforeAnythingStarts) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"translate_text", {{"text", " \n \n  "}}, "没有可翻译的文本"},
      {"quick_translate", {{"text", " \n \n  "}}, "没有可翻译的内容"},
      {"compare_translate", {{"text", "\t\u3000"}}, "没有可翻译的内容"},
      // The blank result is refused even when the source has no language to go back to.
      {"compose_back_translate", {{"sourceText", "123"}, {"translatedText", "  "}}, "没有可翻译的内容"},
      {"compose_back_translate", {{"sourceText", "1234 !!"}, {"translatedText", "Hallo"}},
       "无法判断原文语言，回译不可用"},
      {"retranslate", {{"text", ""}}, "没有可翻译的内容"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
  }
  // A refusal must come before a request is begun, because beginning one would replace the label's
  // current request and cancel a translation still running there.
  for (const char* label : {"panel", "compose", "compare"}) {
    EXPECT_FALSE(app.state->requests.current(label)) << label;
  }
  EXPECT_TRUE(app.shell->operations().empty());
  EXPECT_FALSE(*app.state->panel_owner.lock());
  // Runs arrive from another thread, so an empty list right after the calls would prove little.
  // The pause gives a wrongly started run time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(app.runs->translations().empty());
  EXPECT_TRUE(app.runs->compares().empty());
}

TEST_F(RunCommands, TranslateTextKeepsTheTextWhileTheQuickPanelAndCompareTrimIt) {
  ASSERT_TRUE(call("translate_text", {{"text", "  word  "}}).ok);
  auto handed_once = handed(1);
  ASSERT_EQ(handed_once.size(), 1u);
  // The spaces survive here: a selection job carries the text exactly as the page sent it.
  EXPECT_EQ(handed_once[0].job, new_translation_job("  word  ", TranslationMode::Selection));
  EXPECT_FALSE(handed_once[0].source_app_pid);
  EXPECT_EQ(handed_once[0].request_id, app.state->requests.current("panel")->request_id);
  EXPECT_TRUE(app.shell->operations().empty());  // the panel is not shown for the page's text

  // The quick window has to exist and be visible first, or the later check that the command hid it
  // would have nothing to look at.
  app.shell->add_window("quick", testing::RecordedWindow{.visible = true});
  ASSERT_TRUE(call("quick_translate", {{"text", "  word  "}}, "quick").ok);
  auto both = handed(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].job.text, "word");
  // The recorded run points at the same flag as its request, so the cancellation can be seen on
  // the entry recorded earlier.
  EXPECT_TRUE(*both[0].cancel) << "the panel's newer request cancels the older one";
  // Text typed into the quick panel comes from no other program, so this process's own id is
  // recorded as the owner.
  EXPECT_EQ(*app.state->panel_owner.lock(), own_pid_text());
  EXPECT_FALSE(app.shell->window("quick")->visible);
  EXPECT_TRUE(app.shell->window("panel")->visible);

  ASSERT_TRUE(call("compare_translate", {{"text", "  word  "}}, "compare").ok);
  // handed() counts translations only, so comparisons need their own wait. It ends at the first
  // one, or after 15000 rounds of 2 ms, about 30 seconds, and the size check below then fails.
  for (int i = 0; i < 15000 && app.runs->compares().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(app.runs->compares().size(), 1u);
  EXPECT_EQ(app.runs->compares()[0].text, "word");
  EXPECT_EQ(app.runs->compares()[0].run_id, app.state->requests.current("compare")->request_id);
  EXPECT_FALSE(app.shell->window("compare")->visible);
}

TEST_F(RunCommands, BackTranslationGoesToTheComposeWindowInTheSourcesLanguage) {
  ASSERT_TRUE(call("compose_back_translate",
                   {{"sourceText", "今天天气很好，我们去公园散步吧"}, {"translatedText", "  The weather is nice.\n"}},
                   "compose")
                  .ok);
  auto jobs = handed(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The whole job is compared, so a field set by mistake would show too. The target comes from the
  // Chinese source text, not from the settings, and the translation loses its outer spaces and
  // line feed.
  TranslationJob expected = new_translation_job("The weather is nice.", TranslationMode::Compose);
  expected.target_lang = "zh";
  expected.back = true;
  EXPECT_EQ(jobs[0].job, expected);
  EXPECT_EQ(jobs[0].request_id, app.state->requests.current("compose")->request_id);
  // The request is filed under "compose" only; a panel request here would let a back translation
  // cancel what the panel is doing.
  EXPECT_FALSE(app.state->requests.current("panel"));

  ASSERT_TRUE(call("compose_translate", {{"text", "你好"}, {"targetLang", "en"}}, "compose").ok);
  jobs = handed(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].job.mode, TranslationMode::Compose);
  EXPECT_FALSE(jobs[1].job.back);
  EXPECT_EQ(jobs[1].job.target_lang, "en");
}

TEST_F(RunCommands, CancelReachesOnlyTheCallingWindowsRequest) {
  ASSERT_TRUE(call("translate_text", {{"text", "one"}}).ok);
  // This copy is kept so that the flag and id of the same request can be checked after the cancel
  // calls.
  const auto panel = app.state->requests.current("panel");
  // From windows without a request, or without requests at all: null, nothing changes.
  for (const char* window : {"compose", "compare", "settings", "quick"}) {
    auto answer = call("cancel_translation", json::object(), window);
    EXPECT_TRUE(answer.ok) << window;
    EXPECT_EQ(answer.json, "null");
  }
  EXPECT_FALSE(*panel->cancel);
  EXPECT_FALSE(app.state->requests.current("compose"));

  EXPECT_TRUE(call("cancel_translation", json::object(), "panel").ok);
  EXPECT_TRUE(*panel->cancel);
  // Cancelling raises the flag but leaves the request in place as the label's current one, with
  // its id unchanged.
  EXPECT_EQ(app.state->requests.current("panel")->request_id, panel->request_id);
}

TEST_F(RunCommands, PauseIsStoredAndReportedByTheQuickState) {
  EXPECT_EQ(call("set_paused", {{"paused", true}}).json, "true");
  EXPECT_TRUE(app.state->paused->load());
  // No history database: an empty list, the rest all the same.
  EXPECT_EQ(call("quick_state").json,
            R"({"paused":true,"providerLabel":"OpenAI","model":"gpt-4o-mini","recent":[]})");
  EXPECT_EQ(call("set_paused", {{"paused", false}}).json, "false");
  // The argument must be a JSON boolean; a string is refused, not converted.
  EXPECT_FALSE(call("set_paused", {{"paused", "yes"}}).ok);
}

class QuickStateWithHistory : public CommandsTest {
 protected:
  // Static, like odd_provider below, because both run while the base class's constructor arguments
  // are built, before this object's own part exists.
  static testing::TestAppParts with_history() {
    testing::TestAppParts parts;
    parts.open_history = true;
    return parts;
  }
  static Settings odd_provider() {
    Settings s = default_settings();
    s.provider_id = "my-own-gateway";
    s.model = " model-x ";
    return s;
  }
  QuickStateWithHistory() : CommandsTest(with_history(), odd_provider()) {}

  // Adds a row through record_history with default switches, and with a callback that gives no
  // value. Provider and scene are fixed, since the quick state's rows show neither.
  void add_row(std::string source, std::string translation, std::string model) {
    NewHistoryRecord record;
    record.source_text = std::move(source);
    record.translated_text = std::move(translation);
    record.target_lang = "zh-CN";
    record.provider_id = "openai";
    record.model = std::move(model);
    record.scene = "selection";
    record_history(
        app.state->store, [] { return HistorySwitches{}; }, [] { return std::optional<std::string>(); },
        std::move(record));
  }
};

TEST_F(QuickStateWithHistory, ListsTheFiveNewestRowsAsPreviewsWithTheWholeTranslation) {
  const std::string long_translation = std::string(70, 't') + "\nend";
  // Six short rows and the long one make seven. The list stops at five, so ids 7 to 3 remain,
  // newest first, and 2 and 1 fall off.
  for (int i = 1; i <= 6; ++i) add_row("source " + std::to_string(i), "t" + std::to_string(i), "m");
  add_row("  line one\nline two  ", long_translation, "gpt-4o");

  const json state = json::parse(call("quick_state").json);
  EXPECT_EQ(state["providerLabel"], "my-own-gateway");  // outside the catalogue: the id itself
  // The model is passed on as stored, with its outer spaces.
  EXPECT_EQ(state["model"], " model-x ");
  ASSERT_EQ(state["recent"].size(), 5u);
  const json& first = state["recent"][0];
  // The translation has 74 characters with the line feed, so its preview keeps 59 and adds the
  // ellipsis, while fullTranslation keeps all of it. Both sides are parsed and dumped by the same
  // library, so the order of keys doesn't matter.
  EXPECT_EQ(first.dump(), json::parse(R"({"id":7,"source":"line one line two","translation":")" +
                                      std::string(59, 't') + R"(…","model":"gpt-4o","fullTranslation":")" +
                                      std::string(70, 't') + R"(\nend"})")
                              .dump());
  std::vector<std::int64_t> ids;
  for (const json& row : state["recent"]) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 6, 5, 4, 3}));
}

TEST_F(RunCommands, PicksAreCountedAndStoredInStatsJson) {
  const auto stats_file = dir.path() / "stats.json";
  ASSERT_EQ(call("record_compare_pick", {{"providerId", "openai"}, {"model", "gpt-4o"}}).json,
            R"([{"providerId":"openai","model":"gpt-4o","count":1}])");
  // The key joins provider and model with a colon, and the file is compared byte for byte,
  // indentation included.
  EXPECT_EQ(test_files::read_file(stats_file),
            "{\n  \"comparePicks\": {\n    \"openai:gpt-4o\": 1\n  }\n}");

  // An empty model is counted and stored, but a key without a model gives no row.
  ASSERT_EQ(call("record_compare_pick", {{"providerId", "deepseek"}, {"model", ""}}).json,
            R"([{"providerId":"openai","model":"gpt-4o","count":1}])");
  // Picked twice, so the stored count is 2. The entry with an empty model, "deepseek:", has its
  // own key and is not added to this one.
  ASSERT_TRUE(call("record_compare_pick", {{"providerId", "deepseek"}, {"model", "deepseek-chat"}}).ok);
  ASSERT_TRUE(call("record_compare_pick", {{"providerId", "deepseek"}, {"model", "deepseek-chat"}}).ok);
  EXPECT_EQ(test_files::read_file(stats_file),
            "{\n  \"comparePicks\": {\n    \"deepseek:\": 1,\n    \"deepseek:deepseek-chat\": 2,\n"
            "    \"openai:gpt-4o\": 1\n  }\n}");
  EXPECT_EQ(call("compare_picks").json,
            R"([{"providerId":"deepseek","model":"deepseek-chat","count":2},)"
            R"({"providerId":"openai","model":"gpt-4o","count":1}])");

  // A provider outside the catalogue: refused, nothing counted or written.
  const std::string before = test_files::read_file(stats_file);
  auto unknown = call("record_compare_pick", {{"providerId", "OpenAI"}, {"model", "gpt-4o"}});
  EXPECT_EQ(unknown.error(), "未知供应商：OpenAI");
  EXPECT_EQ(test_files::read_file(stats_file), before);
  // Three keys are in memory: "deepseek:", "deepseek:deepseek-chat" and "openai:gpt-4o". The
  // refused pick added no fourth.
  EXPECT_EQ(app.state->stats.lock()->compare_picks.size(), 3u);
}

TEST_F(RunCommands, AFailedStatsWriteIsReportedAndTheCountKept) {
  std::filesystem::create_directory(dir.path() / "stats.json");  // nothing can replace a folder
  ::testing::internal::CaptureStderr();
  auto reply = record_compare_pick(*app.state, "openai", "gpt-4o");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply);
  // The count goes up in memory and the call succeeds even though the write failed; the failure
  // goes only to stderr, as a single line.
  EXPECT_EQ(*reply, R"([{"providerId":"openai","model":"gpt-4o","count":1}])");
  EXPECT_TRUE(diagnostics.starts_with("kivo: 对比偏好写盘失败：")) << diagnostics;
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
}

}  // namespace
}  // namespace kivo::desktop
