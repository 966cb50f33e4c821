/*
 * Pins the JSON that run events carry to the windows and the route by which they get there. The
 * payload tests call the builders directly and compare whole strings, so key order, null handling
 * and escaping are all part of what is fixed. The last test emits through a test application with
 * registered listeners and then reads the batches that the shell delivered per window. Routes
 * supply both halves: the window label decides where an event goes, while the request id and back
 * flag appear inside the payload.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using test_files::TempDir;

// The number becomes requestId and the last member becomes back in the payloads, so the two routes
// differ in window, id and flag and cannot be confused in an expected string.
const EventRoute kPanel{"panel", 7, false};
const EventRoute kBack{"compose", 8, true};

// The usage is fixed at 12 input tokens, 34 output tokens and estimated, which is why these values
// recur in each expected translate done payload; only the timings vary.
core::StreamOutcome outcome(std::optional<std::uint64_t> first, std::uint64_t total) {
  core::StreamOutcome o;
  o.first_token_ms = first;
  o.total_ms = total;
  o.usage = {12, 34, true};
  return o;
}

TEST(RunEventPayloads, ExactCompactJson) {
  // JSON has no spelling for NaN or infinity, so a cost holding either must come out as null, the
  // same as a cost that is absent.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  core::WordCard card{"run", "/rʌn/", {{"verb", "跑"}, {"", "经营"}}, {"ran", "running"}, {{"I run.", "我跑。"}}};
  core::WordCard bare{"词", std::nullopt, {}, {}, {}};
  struct Case {
    std::string name;
    std::string payload;
    std::string expected;
  };
  // Optional values are written as explicit nulls and empty lists as [], so a listener finds the
  // same keys whether or not a value exists. For example, the bare card still carries phonetic,
  // senses, forms and examples. The delta case holds a real U+0001 character, while its raw
  // expected string holds the six characters of the escape, so it proves that control characters
  // are escaped and Chinese text is left as it is.
  const std::vector<Case> cases = {
      {"start", translate_start_payload(kBack, {"a\"b\n", "OpenAI", "gpt-4o", "中文", TranslationMode::Compose, true}),
       R"({"requestId":8,"back":true,"text":"a\"b\n","provider":"OpenAI","model":"gpt-4o","targetLang":"中文","wordMode":true,"mode":"compose"})"},
      {"start silent", translate_start_payload(kPanel, {"x", "p", "m", "English", TranslationMode::SilentReplace, false}),
       R"({"requestId":7,"back":false,"text":"x","provider":"p","model":"m","targetLang":"English","wordMode":false,"mode":"silentReplace"})"},
      {"delta", translate_delta_payload(kPanel, "你好\u0001"),
       R"({"requestId":7,"back":false,"text":"你好\u0001"})"},
      {"card", translate_card_payload(kPanel, card),
       R"({"requestId":7,"back":false,"word":"run","phonetic":"/rʌn/","senses":[{"partOfSpeech":"verb","definition":"跑"},{"partOfSpeech":"","definition":"经营"}],"forms":["ran","running"],"examples":[{"source":"I run.","target":"我跑。"}]})"},
      {"card bare", translate_card_payload(kPanel, bare),
       R"({"requestId":7,"back":false,"word":"词","phonetic":null,"senses":[],"forms":[],"examples":[]})"},
      {"done", translate_done_payload(kPanel, "m", outcome(150, 900), {0.0125, "注意", true, true}),
       R"({"requestId":7,"back":false,"warning":"注意","model":"m","inputTokens":12,"outputTokens":34,"estimated":true,"costUsd":0.0125,"firstTokenMs":150,"totalMs":900,"replaced":true,"offline":true})"},
      {"done nulls", translate_done_payload(kPanel, "m", outcome(std::nullopt, 5), {std::nullopt, std::nullopt, false, false}),
       R"({"requestId":7,"back":false,"warning":null,"model":"m","inputTokens":12,"outputTokens":34,"estimated":true,"costUsd":null,"firstTokenMs":null,"totalMs":5,"replaced":false,"offline":false})"},
      {"done NaN cost", translate_done_payload(kPanel, "m", outcome(1, 2), {nan, std::nullopt, false, false}),
       R"({"requestId":7,"back":false,"warning":null,"model":"m","inputTokens":12,"outputTokens":34,"estimated":true,"costUsd":null,"firstTokenMs":1,"totalMs":2,"replaced":false,"offline":false})"},
      {"error", translate_error_payload(kPanel, {"请求过于频繁", {ErrorAction::Retry, ErrorAction::SwitchModel}, "原文", std::nullopt, false}),
       R"({"requestId":7,"back":false,"message":"请求过于频繁","actions":["retry","switch_model"],"needsPermission":false,"permission":null,"source":"原文"})"},
      {"error permission", translate_error_payload(kPanel, {"需要系统权限：辅助功能", {}, std::nullopt, "accessibility", true}),
       R"({"requestId":7,"back":false,"message":"需要系统权限：辅助功能","actions":[],"needsPermission":true,"permission":"accessibility","source":null})"},
      {"error actions", translate_error_payload(kPanel, {"m", {ErrorAction::OpenModelSettings, ErrorAction::CheckNetwork, ErrorAction::UseLocalModel}, std::nullopt, std::nullopt, false}),
       R"({"requestId":7,"back":false,"message":"m","actions":["open_model_settings","check_network","use_local_model"],"needsPermission":false,"permission":null,"source":null})"},
      {"compare start", compare_start_payload({3, "t", "English", {{0, "openai", "OpenAI", "a"}, {1, "deepseek", "DeepSeek", "b"}}}),
       R"({"runId":3,"text":"t","targetLang":"English","cards":[{"index":0,"providerId":"openai","provider":"OpenAI","model":"a"},{"index":1,"providerId":"deepseek","provider":"DeepSeek","model":"b"}]})"},
      {"compare delta", compare_delta_payload(3, 2, "piece"), R"({"runId":3,"index":2,"text":"piece"})"},
      {"compare done", compare_done_payload({3, 1, "m", 800, 120, 5, 6, false, 0.5, true}),
       R"({"runId":3,"index":1,"model":"m","totalMs":800,"firstTokenMs":120,"inputTokens":5,"outputTokens":6,"estimated":false,"costUsd":0.5,"truncated":true})"},
      {"compare done nulls", compare_done_payload({3, 0, "m", 800, std::nullopt, 0, 0, true, inf, false}),
       R"({"runId":3,"index":0,"model":"m","totalMs":800,"firstTokenMs":null,"inputTokens":0,"outputTokens":0,"estimated":true,"costUsd":null,"truncated":false})"},
      {"compare error", compare_error_payload({3, 3, "请求已取消"}), R"({"runId":3,"index":3,"message":"请求已取消"})"},
      {"compare notice", compare_notice_payload(4, "没有检测到选中的文本"), R"({"runId":4,"message":"没有检测到选中的文本"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload, c.expected) << c.name;
}

TEST(RunEventPayloads, TranslationWarningRows) {
  const std::string truncated = "译文可能不完整：输出触到了模型的长度上限，或连接中途断开";
  const std::string notice = "openai 本月已花 $5.00（上限 $5.00），本次仍按原供应商发出";
  // When both warnings apply, the truncation text comes first and the full-width semicolon joins
  // them. With neither, the result is nullopt rather than an empty string, which lets the done
  // payload carry null for the warning.
  EXPECT_EQ(translation_warning(notice, true), truncated + "；" + notice);
  EXPECT_EQ(translation_warning(notice, false), notice);
  EXPECT_EQ(translation_warning(std::nullopt, true), truncated);
  EXPECT_EQ(translation_warning(std::nullopt, false), std::nullopt);
}

TEST(RunEvents, ReachTheRouteWindowsListenersAndNothingWhereNoWindowIs) {
  TempDir dir;
  testing::TestApp app(dir.path());
  auto& shell = *app.shell;
  // The last argument is the listener id, which shows up in the delivered batches below. The two
  // panel listeners are tied to that window, while the compare listener accepts events for any
  // target.
  shell.listen("panel", "translate://delta", {EventTarget::Kind::WebviewWindow, "panel"}, 1);
  shell.listen("panel", "translate://start", {EventTarget::Kind::WebviewWindow, "panel"}, 2);
  shell.listen("compare", "compare://delta", {EventTarget::Kind::Any, ""}, 3);
  // Removing the window leaves kBack pointing at a label that no longer exists, so the final emit
  // below must vanish without disturbing the other deliveries.
  shell.remove_window("compose");

  TranslateStart record{"hello", "OpenAI", "gpt-4o", "中文", TranslationMode::Selection, false};
  emit_translate_start(app.handle, kPanel, clone_translate_start(record));
  // The provider and model passed here replace those of the record in this payload only. The
  // record has to keep its own values, because it can be emitted again with another model.
  emit_translate_start_with_model(app.handle, kPanel, record, "DeepSeek", "deepseek-chat");
  EXPECT_EQ(record.provider, "OpenAI") << "the kept record is not changed";
  on_translate_delta(app.handle, kPanel)("one");
  // The first argument is the word mode flag. In that mode the pieces are fragments of a JSON
  // card, not readable text, so none of them may reach the panel.
  on_single_request_delta(true, app.handle, kPanel)("{\"word\":");  // word mode: dropped
  on_single_request_delta(false, app.handle, kPanel)("two");
  on_compare_delta(app.handle, 9, 2)("col");
  emit_translate_delta(app.handle, kBack, "to compose, which has no window");

  // Seven emits give five batches: the word mode piece and the event for the removed window are
  // absent. The order is the order of the emits, and each batch starts with the id given to
  // listen, so a start event shows 2 and a panel delta shows 1.
  std::vector<std::string> batches;
  for (const auto& [window, batch] : shell.deliveries()) batches.push_back(window + " " + batch);
  EXPECT_EQ(batches, (std::vector<std::string>{
      R"(panel [[2,2,"translate://start",{"requestId":7,"back":false,"text":"hello","provider":"OpenAI","model":"gpt-4o","targetLang":"中文","wordMode":false,"mode":"selection"}]])",
      R"(panel [[2,2,"translate://start",{"requestId":7,"back":false,"text":"hello","provider":"DeepSeek","model":"deepseek-chat","targetLang":"中文","wordMode":false,"mode":"selection"}]])",
      R"(panel [[1,1,"translate://delta",{"requestId":7,"back":false,"text":"one"}]])",
      R"(panel [[1,1,"translate://delta",{"requestId":7,"back":false,"text":"two"}]])",
      R"(compare [[3,3,"compare://delta",{"runId":9,"index":2,"text":"col"}]])",
  }));
}

}  // namespace
}  // namespace kivo::desktop
