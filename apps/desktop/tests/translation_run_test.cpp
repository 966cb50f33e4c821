// Translation runs end to end against the fake model provider: every provider path, the
// fall-over between candidates, the monthly limits and the search for a local model server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/desktop/history/writes.hpp"
#include "translation_test_support.hpp"

namespace kivo::desktop {
namespace {

using namespace run_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs whole translations inside a RunFixture and judges them by what they leave behind. A test
// changes the settings through the fixture's callback, stores keys, queues replies on a fake
// server and calls run, which returns once the job has ended. Afterwards it reads the emitted
// events and, where they matter, the recorded chat requests and the rows of the store. Replies
// without a route filter are used up in the order they were queued, so the order of the push calls
// decides which candidate gets which answer. Keys, replies and earlier spending must therefore be
// in place before run.
constexpr const char* kSentence = "Hello world, this is a longer sentence.";

// Joins label and model of each start event in the order of emission, such as
// "OpenAI/gpt-4o-mini". A candidate skipped before its start leaves no entry, so one comparison
// shows both the order and the skips.
std::vector<std::string> start_pairs(const RunFixture& f) {
  std::vector<std::string> out;
  for (const auto& s : f.payloads("translate://start")) {
    out.push_back(s["provider"].get<std::string>() + "/" + s["model"].get<std::string>());
  }
  return out;
}

// Each case builds a new fixture with its own server, store and event record. The exact counts of
// events, requests and rows below depend on that.
TEST(TranslationRun, EveryProviderPathStreamsIntoEventsAndLeavesUsageAndHistory) {
  struct Case {
    std::string provider;
    fake::Wire wire;
    std::string model;
    std::optional<std::string> key;
    fake::Route route;
    // No value means the done event must carry null, while the 0.0 of ollama is a real price of
    // zero. For gpt-4o-mini, 12 input and 5 output tokens give 1.8e-6 + 3.0e-6 = 4.8e-6 dollars.
    std::optional<double> cost;
  };
  const std::vector<Case> cases = {
      {"openai", fake::Wire::OpenAi, "gpt-4o-mini", "sk-1", fake::Route::OpenAiChat, 12 * 0.15e-6 + 5 * 0.6e-6},
      {"azure", fake::Wire::Azure, "my-deployment", "az-1", fake::Route::AzureChat, std::nullopt},
      {"anthropic", fake::Wire::Anthropic, "claude-3-5-haiku-latest", "ak-1", fake::Route::AnthropicChat,
       12 * 0.8e-6 + 5 * 4.0e-6},
      {"gemini", fake::Wire::Gemini, "gemini-2.0-flash", "gk-1", fake::Route::GeminiChat, 12 * 0.1e-6 + 5 * 0.4e-6},
      {"ollama", fake::Wire::OpenAi, "llama3", std::nullopt, fake::Route::OpenAiChat, 0.0},
      {"custom", fake::Wire::OpenAi, "house-model", "ck-1", fake::Route::OpenAiChat, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    RunFixture f([&](Settings& s) {
      s.provider_id = c.provider;
      s.model = c.model;
      s.provider_base_urls["ollama"] = "";  // ollama's own entry below
    });
    // The callback runs while f is still being constructed, so the address of f.server is entered
    // here, once it exists. Without this line ollama would keep the empty entry.
    f.app.state->settings.settings.lock()->provider_base_urls["ollama"] = f.server.url("/v1");
    // The constructor has stored an openai key. Clearing the store leaves each case with just its
    // own key and ollama with none, so that case also shows that ollama runs without one.
    f.app.secrets.items.clear();
    if (c.key) f.set_key(c.provider, *c.key);
    f.app.state->glossaries.lock()->push_back(core::Glossary{"g", "Terms", "", "", {{"world", "世界"}}});
    // The two pieces must come out as two delta events, and the history row must hold them joined.
    f.server.push(stream({"你好", "，世界"}, c.wire));

    const auto id = f.run(kSentence);

    EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://delta", "translate://delta",
                                       "translate://done"));
    auto start = f.last("translate://start");
    EXPECT_EQ(start["requestId"], id);
    EXPECT_EQ(start["model"], c.model);
    // Events carry the provider's label, whereas the usage and history rows checked further down
    // carry its id.
    EXPECT_EQ(start["provider"], std::string(core::find_builtin_provider(c.provider)->label));
    EXPECT_EQ(start["mode"], "selection");
    EXPECT_EQ(start["wordMode"], false);
    auto deltas = f.payloads("translate://delta");
    EXPECT_EQ(deltas[0]["text"], "你好");
    EXPECT_EQ(deltas[1]["text"], "，世界");
    auto done = f.last("translate://done");
    EXPECT_EQ(done["model"], c.model);
    // The expected costs are computed from these same two counts, and the usage row has to repeat
    // them.
    EXPECT_EQ(done["inputTokens"], 12);
    EXPECT_EQ(done["outputTokens"], 5);
    EXPECT_EQ(done["estimated"], false);
    EXPECT_FALSE(done["firstTokenMs"].is_null());
    // Fails on null as well as on a negative or fractional number.
    EXPECT_TRUE(done["totalMs"].is_number_unsigned());
    EXPECT_EQ(done["warning"], nullptr);
    if (c.cost) {
      // The expected costs lie between about 3e-6 and 3e-5, so a usual tolerance such as 1e-6
      // could hide a wrong price per token.
      EXPECT_NEAR(done["costUsd"].get<double>(), *c.cost, 1e-12);
    } else {
      EXPECT_TRUE(done["costUsd"].is_null());
    }

    auto sent = f.chat_requests();
    // sent[0] would read past the end of an empty list. A failed ASSERT leaves the whole test, so
    // the providers after this one are then not run.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].route, c.route);
    // Gemini and Azure name the model or deployment in the request path, the other providers in
    // the body. Joining the two lets one check serve every case.
    EXPECT_THAT(sent[0].path + sent[0].body, HasSubstr(c.model));
    EXPECT_THAT(sent[0].body, HasSubstr(kSentence));
    // The glossary entry has to reach the model as an arrow pair. The raw characters are searched
    // for, so a body with escaped non-ASCII text would not match.
    EXPECT_THAT(sent[0].body, HasSubstr("world → 世界"));

    EXPECT_THAT(f.rows("SELECT provider_id, model, input_tokens, output_tokens FROM usage"),
                ElementsAre(c.provider + "|" + c.model + "|12|5"));
    // The last column holds 中文, a language name and not a code such as zh.
    EXPECT_THAT(f.rows("SELECT source_text, translated_text, provider_id, scene, target_lang FROM history"),
                ElementsAre(std::string(kSentence) + "|你好，世界|" + c.provider + "|selection|中文"));
  }
}

// Either switch alone must keep the text out of the history. The usage row is still required,
// because the monthly limits add up recorded usage and would otherwise miss this spending.
TEST(TranslationRun, NoHistoryRowWithHistoryOffOrPrivacyOn) {
  for (auto adjust : std::vector<std::function<void(Settings&)>>{
           [](Settings& s) { s.history_enabled = false; }, [](Settings& s) { s.privacy_mode = true; }}) {
    RunFixture f(adjust);
    f.server.push(stream({"译文"}));
    f.run(kSentence);
    EXPECT_EQ(f.names().back(), "translate://done");
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM usage"), std::vector<std::string>{"1"});
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM history"), std::vector<std::string>{"0"});
  }
}

// The body carries x as the provider's message, yet the expected error texts contain no x: the
// text shown follows from the kind of failure, such as 401 or 429.
fake::Reply status(int code, std::string body = "{\"error\":{\"message\":\"x\"}}") {
  return fake::body_reply(code, std::move(body));
}

// Candidates are tried in the order scene model, settings' model, fallbacks. A missing key, model
// or address skips one silently, a 500 or 503 moves on after its start, and a 401 ends the run at
// once. In the last case custom is skipped, openai takes the 503 and deepseek answers, which makes
// two starts and two requests.
TEST(TranslationRun, CandidatesFallOverByTheKindOfTheirFailure) {
  // openai is the settings' provider; the scene model (first) and the fallback are listed per case.
  struct Case {
    std::string name;
    core::ModelRef scene;
    std::vector<core::ModelRef> fallbacks;
    // One reply for each request expected, in sending order: with a 500 and then ok, deepseek as
    // the scene model gets the 500 and openai the ok.
    std::vector<fake::Reply> replies;
    std::vector<std::string> starts;       // provider label / model of each start event
    std::string final_event;
    std::string detail;                    // done: the model; error: the message
    std::size_t requests;
  };
  const core::ModelRef deepseek{"deepseek", "deepseek-chat"};
  const std::vector<Case> cases = {
      {"a candidate without key is skipped without a start",
       {"anthropic", "claude-3-5-haiku-latest"}, {}, {stream({"ok"})},
       {"OpenAI/gpt-4o-mini"}, "translate://done", "gpt-4o-mini", 1},
      {"a server error moves on to the next candidate",
       deepseek, {}, {status(500), stream({"ok"})},
       {"DeepSeek/deepseek-chat", "OpenAI/gpt-4o-mini"}, "translate://done", "gpt-4o-mini", 2},
      {"an invalid key ends the run although another candidate follows",
       deepseek, {}, {status(401)}, {"DeepSeek/deepseek-chat"}, "translate://error", "API Key 无效或已失效", 1},
      {"a retryable error of the last candidate ends the run",
       deepseek, {}, {status(500), status(429)},
       {"DeepSeek/deepseek-chat", "OpenAI/gpt-4o-mini"}, "translate://error", "请求过于频繁", 2},
      {"a candidate without a model is skipped, a later one answers",
       {"ollama", ""}, {}, {stream({"ok"})}, {"OpenAI/gpt-4o-mini"}, "translate://done", "gpt-4o-mini", 1},
      {"a candidate whose base URL is missing is skipped",
       {"custom", "house"}, {deepseek}, {status(503), stream({"ok"})},
       {"OpenAI/gpt-4o-mini", "DeepSeek/deepseek-chat"}, "translate://done", "deepseek-chat", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f([&](Settings& s) {
      s.scene_models.selection = c.scene;
      s.fallback_models = c.fallbacks;
      // settings_for fills both places that can hold the custom address, so both are emptied to
      // leave that candidate without one.
      s.custom_base_url = "";
      s.provider_base_urls.erase("custom");
    });
    // With these two keys stored, a missing key cannot be the reason for skipping custom.
    // Anthropic stays without a key, which the first case relies on.
    f.set_key("deepseek", "dk");
    f.set_key("custom", "ck");
    for (const auto& r : c.replies) f.server.push(r);
    f.run(kSentence);
    EXPECT_EQ(start_pairs(f), c.starts);
    const auto names = f.names();
    EXPECT_EQ(names.back(), c.final_event);
    // Both closing events are counted together: a run has exactly one. The failure of a candidate
    // that is followed by another must not show up as an error event of its own.
    EXPECT_EQ(std::count(names.begin(), names.end(), "translate://done") +
                  std::count(names.begin(), names.end(), "translate://error"),
              1);
    auto end = f.last(c.final_event);
    if (c.final_event == "translate://done") {
      EXPECT_EQ(end["model"], c.detail);
      EXPECT_EQ(end["offline"], false);
    } else {
      EXPECT_EQ(end["message"], c.detail);
    }
    EXPECT_EQ(f.chat_requests().size(), c.requests);
  }
}

// With no candidate left to call, the run emits no start and closes with a single error. The
// second case shows that the specific reason for passing over a candidate replaces the general
// message, and that an address of one blank counts as missing.
TEST(TranslationRun, RunsWithoutAnyUsableCandidateEndWithTheRecordedError) {
  struct Case {
    std::string name;
    std::function<void(Settings&)> adjust;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"only a provider without a model", [](Settings& s) { s.provider_id = "ollama"; s.model = ""; },
       "没有可用的模型配置"},
      {"only the custom endpoint without its address",
       [](Settings& s) { s.provider_id = "custom"; s.model = "m"; s.custom_base_url = " "; s.provider_base_urls.erase("custom"); },
       "自定义端点还没填 Base URL"},
  };
  for (const auto& c : cases) {
    RunFixture f(c.adjust);
    // Matters to the second case: the key is present, so the missing address is what the run has
    // to report.
    f.set_key("custom", "ck");
    f.run(kSentence);
    EXPECT_THAT(f.names(), ElementsAre("translate://error")) << c.name;
    EXPECT_EQ(f.last("translate://error")["message"], c.message) << c.name;
    EXPECT_EQ(f.last("translate://error")["actions"], json({"open_model_settings"}));
    EXPECT_EQ(f.server.request_count(), 0u);
  }
}

// Books usage straight into the store, as if earlier runs had spent it. No case calls model "m",
// yet the sum counts against the limit, so spending is added up per provider.
void spend(RunFixture& f, const std::string& provider, double usd) {
  record_usage(f.app.state->store, provider, "m", core::TokenUsage{1, 1, false}, usd);
}

// A limit is reached at equality: 5.00 spent against 5 brings the notice, against 5.01 it does
// not. In the third case deepseek has spent 1.0 of 1 and cannot take over. In the last, openai
// fails and deepseek, which has no limit there, answers, so the notice of openai is dropped.
TEST(TranslationRun, MonthlyLimitsWarnOrFailOverForTheCandidateThatAnswers) {
  // The part both notices share. Each case appends whether the provider was kept or which one took
  // over.
  const std::string notice = "openai 本月已花 $5.00（上限 $5.00）";
  struct Case {
    std::string name;
    LimitAction action;
    std::vector<core::ProviderLimit> limits;
    std::optional<std::string> deepseek_key;
    std::vector<fake::Reply> replies;
    std::vector<std::string> starts;
    std::string model;  // of the done event
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"warn keeps the provider", LimitAction::Warn, {{"openai", 5}}, "dk", {stream({"ok"})},
       {"OpenAI/gpt-4o-mini"}, "gpt-4o-mini", notice + "，本次仍按原供应商发出"},
      {"failover moves to the first provider with a key and room, on its default model",
       LimitAction::Failover, {{"openai", 5}}, "dk", {stream({"ok"})},
       {"DeepSeek/deepseek-chat"}, "deepseek-chat", notice + "，本次已改用 deepseek"},
      {"failover without any alternative calls the provider anyway", LimitAction::Failover,
       {{"openai", 5}, {"deepseek", 1}}, "dk", {stream({"ok"})},
       {"OpenAI/gpt-4o-mini"}, "gpt-4o-mini", notice + "，本次仍按原供应商发出"},
      {"below the limit nothing is said", LimitAction::Failover, {{"openai", 5.01}}, "dk",
       {stream({"ok"})}, {"OpenAI/gpt-4o-mini"}, "gpt-4o-mini", std::nullopt},
      {"an answer from a candidate under its limit carries no notice", LimitAction::Warn,
       {{"openai", 5}}, "dk", {status(500), stream({"ok"})},
       {"OpenAI/gpt-4o-mini", "DeepSeek/deepseek-chat"}, "deepseek-chat", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f([&](Settings& s) {
      s.limit_action = c.action;
      s.monthly_limits = c.limits;
      // deepseek is available as a fallback in each case, so its use depends on the action, the
      // limits and the reply openai gets.
      s.fallback_models = {{"deepseek", "deepseek-chat"}};
    });
    if (c.deepseek_key) f.set_key("deepseek", *c.deepseek_key);
    // Two rows, so the limit is met only when they are summed. 2.5 and 5 are exact in binary,
    // which keeps rounding out of the comparison.
    spend(f, "openai", 2.5);
    spend(f, "openai", 2.5);
    spend(f, "deepseek", 1.0);
    for (const auto& r : c.replies) f.server.push(r);
    f.run(kSentence);
    EXPECT_EQ(start_pairs(f), c.starts);
    auto done = f.last("translate://done");
    EXPECT_EQ(done["model"], c.model);
    EXPECT_EQ(done["warning"], c.warning ? json(*c.warning) : json(nullptr));
  }
}

// A limit of 0.0 is reached by spending nothing, since equality counts. A null warning therefore
// shows that the check was left out, not that there was room. RunFixture asks for a database, so
// the app is put together by hand.
TEST(TranslationRun, WithoutAHistoryDatabaseNoLimitIsChecked) {
  TempDir dir;
  fake::FakeProvider server;
  Settings s = settings_for(server);
  s.monthly_limits = {{"openai", 0.0}};
  testing::TestApp app(dir.path(), s, testing::TestAppParts{loopback_client(), false, nullptr});
  app.secrets.items[{"app.kivo.desktop", "openai"}] = "sk";
  server.push(stream({"ok"}));
  // Supplies the cancel flag and request id for the task, as RunFixture::run does.
  auto ticket = app.state->requests.register_request("panel");
  translation_task(TranslationTask{app.handle, new_translation_job(kSentence, TranslationMode::Selection),
                                   std::nullopt, ticket.cancel, ticket.request_id});
  auto done = app.shell->events_named("translate://done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].json()["warning"], nullptr);
}

// The refused connection to openai starts a search for a local server. If one is found, its model
// is tried next; if that fails on the network too, the run ends after two starts without another
// search.
TEST(TranslationRun, ANetworkFailureLooksForALocalModelOnce) {
  struct Case {
    std::string name;
    std::vector<fake::Reply> local_chat;  // what the local server answers to chat
    fake::Reply local_list;
    std::vector<std::string> starts;
    std::string final_event;
    std::string detail;
  };
  fake::Reply slow_list = fake::body_reply(200, "{\"data\":[{\"id\":\"late\"}]}");
  // The fixture's probe waits 300 ms, so a list held back for 2000 ms counts as no answer.
  slow_list.before_headers = std::chrono::milliseconds(2000);
  fake::Reply broken = fake::Reply{};
  // A reset connection has to be classed as a network failure, unlike an error status such as 500.
  broken.body = {fake::Action::reset()};
  const std::vector<Case> cases = {
      {"the local model answers offline", {stream({"本地"})},
       fake::body_reply(200, "{\"data\":[{\"id\":\"qwen2.5\"},{\"id\":\"llama3\"}]}"),
       {"OpenAI/gpt-4o-mini", "Ollama（本机）/llama3"}, "translate://done", "llama3"},
      {"a second network failure from the local model ends the run", {broken},
       fake::body_reply(200, "{\"data\":[{\"id\":\"llama3\"}]}"),
       {"OpenAI/gpt-4o-mini", "Ollama（本机）/llama3"}, "translate://error", "网络不可达"},
      {"no local server answers in time: the next candidate", {}, slow_list,
       {"OpenAI/gpt-4o-mini", "DeepSeek/deepseek-chat"}, "translate://done", "deepseek-chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before f so that the callback can use its address and the server outlives the app
    // calling it.
    fake::FakeProvider local;
    RunFixture f([&](Settings& s) {
      s.provider_base_urls["openai"] = kClosedPort;
      s.provider_base_urls["ollama"] = local.url("/v1");
      if (c.final_event == "translate://done" && c.detail == "deepseek-chat") {
        s.fallback_models = {{"deepseek", "deepseek-chat"}};
      }
    });
    f.set_key("deepseek", "dk");
    // Route filters keep the model query from using up a chat reply. The first list names qwen2.5
    // before llama3, yet llama3 is expected, so the choice is not simply the first entry.
    local.push(c.local_list, fake::RouteFilter::Models);
    for (const auto& r : c.local_chat) local.push(r, fake::RouteFilter::Chat);
    // Meant for deepseek in the timeout case; the other two expect no call that would fetch it.
    f.server.push(stream({"远端"}));
    f.run(kSentence);
    EXPECT_EQ(start_pairs(f), c.starts);
    EXPECT_EQ(f.names().back(), c.final_event);
    auto end = f.last(c.final_event);
    if (c.final_event == "translate://done") {
      EXPECT_EQ(end["model"], c.detail);
      EXPECT_EQ(end["offline"], c.detail == "llama3");
    } else {
      EXPECT_THAT(end["message"].get<std::string>(), HasSubstr(c.detail));
      EXPECT_EQ(end["actions"], json({"retry", "check_network", "use_local_model"}));
    }
  }
}

}  // namespace
}  // namespace kivo::desktop
