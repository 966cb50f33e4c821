// Comparison runs: which pairs run, and whole runs against the fake model provider with a real
// history.db (columns of different wire kinds at once, failing columns, the notice, the limits
// with this month's spend, and a newer comparison cancelling the old one).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kivo/desktop/history/writes.hpp"
#include "kivo/desktop/runs/compare.hpp"
#include "translation_test_support.hpp"

namespace kivo::desktop {
namespace {

using namespace run_testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The text holds "world", the one term of the glossary added in the four-wire test, so that test's
// prompts have a reason to carry the entry.
constexpr const char* kText = "Hello world, this is a longer sentence.";

// Joins each pair as provider/model and keeps the order, so a failed expectation reads as plain
// text and shows a swapped column as well as a missing one.
std::vector<std::string> pair_texts(const std::vector<core::ModelRef>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.provider_id + "/" + p.model);
  return out;
}

// The sources are tried in turn. Scene pairs come first and count only with a key and a model that
// is not blank. If none is usable, the listed providers are taken with their default models, and
// the catalogue is asked only when there is no list either. Duplicates, the limit of four columns
// and the monthly limits are checked on what the scene supplies.
TEST(CompareCandidates, SourcesDuplicatesLimitAndMonthlyLimits) {
  using Spend = std::vector<std::pair<std::string, double>>;
  struct Case {
    const char* name;
    std::vector<core::ModelRef> scene;
    std::vector<std::string> providers;
    // The providers that have a key. Whether a stored key is blank plays no part here, since the
    // lookup below only compares ids.
    std::vector<std::string> keyed;
    std::vector<core::ProviderLimit> limits;
    // What each provider has cost this month. A provider with no entry counts as having spent 0.
    Spend spend;
    std::vector<std::string> expected;
  };
  // Spend equal to the limit already counts as reached: with 5.0 of 5.0 and 3.0 of 1.0 both pairs
  // are over, and then all run rather than none. With 5.5 of 5.0 and 3.99 of 4.0 only the first is
  // dropped, and a provider without a limit stays. A limit of 0 is reached at once, because 0
  // spent is not below 0.
  const std::vector<Case> cases = {
      {"one usable scene pair wins over keyed providers",
       {{"openai", "m1"}, {"anthropic", "m2"}, {"gemini", " "}},
       {"deepseek"},
       {"openai", "deepseek", "gemini"},
       {},
       {},
       {"openai/m1"}},
      {"scene pairs without key or model fall through to the listed providers",
       {{"anthropic", "m2"}, {"openai", ""}},
       {"deepseek", "anthropic", "qwen"},
       {"openai", "deepseek", "qwen"},
       {},
       {},
       {"deepseek/deepseek-chat", "qwen/qwen-plus"}},
      {"listed providers without keys leave none; the catalogue is not asked",
       {},
       {"anthropic", "gemini"},
       {"openai", "deepseek"},
       {},
       {},
       {}},
      {"no list: the catalogue in its order",
       {},
       {},
       {"gemini", "openai"},
       {},
       {},
       {"openai/gpt-4o-mini", "gemini/gemini-2.0-flash"}},
      {"the same pair twice is one column",
       {{"openai", "m1"}, {"openai", "m1"}, {"openai", "m2"}},
       {},
       {"openai"},
       {},
       {},
       {"openai/m1", "openai/m2"}},
      {"five distinct pairs: the first four",
       {{"openai", "a"}, {"openai", "b"}, {"openai", "c"}, {"openai", "d"}, {"openai", "e"}},
       {},
       {"openai"},
       {},
       {},
       {"openai/a", "openai/b", "openai/c", "openai/d"}},
      {"an id outside the catalogue keeps its card",
       {{"nosuch", "x"}, {"openai", "m1"}},
       {},
       {"openai", "nosuch"},
       {},
       {},
       {"nosuch/x", "openai/m1"}},
      {"every pair at its limit: all run anyway",
       {{"openai", "m1"}, {"anthropic", "m2"}},
       {},
       {"openai", "anthropic"},
       {{"openai", 5.0}, {"anthropic", 1.0}},
       {{"openai", 5.0}, {"anthropic", 3.0}},
       {"openai/m1", "anthropic/m2"}},
      {"one under its limit: only those under",
       {{"openai", "m1"}, {"anthropic", "m2"}, {"gemini", "m3"}},
       {},
       {"openai", "anthropic", "gemini"},
       {{"openai", 5.0}, {"anthropic", 4.0}},
       {{"openai", 5.5}, {"anthropic", 3.99}},
       {"anthropic/m2", "gemini/m3"}},
      {"a limit of 0 with no spend excludes its provider",
       {{"openai", "m1"}, {"anthropic", "m2"}},
       {},
       {"openai", "anthropic"},
       {{"openai", 0.0}},
       {},
       {"anthropic/m2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = default_settings();
    s.provider_id = "openai";
    // The chosen provider's own model would take the place of its catalogue default, so it is
    // cleared; the catalogue case can then expect openai/gpt-4o-mini.
    s.model = "";
    s.scene_models.compare = c.scene;
    s.compare_providers = c.providers;
    s.monthly_limits = c.limits;
    auto has_key = [&](std::string_view id) {
      for (const auto& k : c.keyed) {
        if (k == id) return true;
      }
      return false;
    };
    // The order is compared too: columns must stand in the order of the source they came from.
    EXPECT_THAT(pair_texts(compare_candidates(s, has_key, c.spend)), ElementsAreArray(c.expected));
  }
}

// The model in the settings belongs to the chosen provider alone and is trimmed before use.
// Another provider gets its catalogue default, and so does the chosen one when the setting is
// blank. An id outside the catalogue has no default, so the answer is empty.
TEST(CompareCandidates, ModelForProvider) {
  Settings s = default_settings();
  s.provider_id = "anthropic";
  s.model = "  my-claude ";
  EXPECT_EQ(model_for_provider(s, "anthropic"), "my-claude");
  EXPECT_EQ(model_for_provider(s, "openai"), "gpt-4o-mini");
  EXPECT_EQ(model_for_provider(s, "nosuch"), std::nullopt);
  s.model = "  ";
  EXPECT_EQ(model_for_provider(s, "anthropic"), "claude-3-5-haiku-latest");
}

// Each piece after the first waits for one more step of the gate.
fake::Reply stepped_stream(std::vector<std::string> pieces, fake::Wire wire, const std::string& gate) {
  fake::StreamScript script;
  script.wire = wire;
  script.pieces = std::move(pieces);
  // Streams given the same gate name move on together, so one step lets out the next piece of each
  // of them.
  script.step_gate = gate;
  // OpenAi and Azure keep the finish the script starts with; the other wires need the one made for
  // their own format, or the answer would not end as a normal one.
  if (wire != fake::Wire::OpenAi && wire != fake::Wire::Azure) script.finish = fake::normal_finish(wire);
  return fake::stream_reply(script);
}

struct CompareFixture {
  // The adjusted settings go in when the app is built, so a test changes them through the
  // callback. Keys, glossaries and earlier usage are added afterwards, but before the run that has
  // to see them.
  explicit CompareFixture(const std::function<void(Settings&)>& adjust = nullptr)
      : app(dir.path(), adjusted(server, adjust),
            testing::TestAppParts{loopback_client(), true,
                                  std::make_shared<ModelRuns>(RunFixture::limits(),
                                                              compare_runner(RunFixture::limits()))}) {}

  void set_key(const std::string& provider, const std::string& key) {
    app.secrets.items[{"app.kivo.desktop", provider}] = key;
  }
  // Registers a "compare" request and runs the comparison here, through the handle's runs.
  std::uint64_t run(const std::string& text) {
    // The run happens on the calling thread and its events can be read as soon as this returns. A
    // test that must act while the columns are streaming therefore needs a second thread.
    auto ticket = app.state->requests.register_request("compare");
    app.handle.runs().compare_run(app.handle, text, ticket.cancel, ticket.request_id);
    return ticket.request_id;
  }
  // Keeps the compare events in the order they were emitted and adds the event name to each
  // payload, so one list is enough to check both. The window label is checked on the way, which
  // makes every test that reads events also check where they were sent.
  std::vector<json> compare_events() const {
    std::vector<json> out;
    for (const auto& e : app.shell->events_emitted()) {
      if (e.event.rfind("compare://", 0) != 0) continue;
      EXPECT_EQ(e.label, std::optional<std::string>("compare"));
      json j = e.json();
      j["event"] = e.event;
      out.push_back(std::move(j));
    }
    return out;
  }
  // One column's events as "delta:text", "done", "error:message".
  std::vector<std::string> column(std::uint32_t index) const {
    std::vector<std::string> out;
    for (const auto& e : compare_events()) {
      // Events that belong to the whole run carry no index and are passed over. Columns stream at
      // once and their events mix, so the order is only fixed within one column.
      if (!e.contains("index") || e["index"] != index) continue;
      const std::string name = e["event"];
      if (name == "compare://delta") out.push_back("delta:" + e["text"].get<std::string>());
      if (name == "compare://done") out.push_back("done");
      if (name == "compare://error") out.push_back("error:" + e["message"].get<std::string>());
    }
    return out;
  }
  json done(std::uint32_t index) const {
    for (const auto& e : compare_events()) {
      if (e["event"] == "compare://done" && e["index"] == index) return e;
    }
    // Throwing makes a missing event fail the test here, instead of letting later checks read
    // fields of an empty object.
    throw std::runtime_error("no done event");
  }
  std::vector<std::string> rows(const char* sql) { return test_support::store_rows(app.state->store, sql); }

  // The order of these members matters: the app is built from the directory's path and the server,
  // so both must exist before it and outlive it.
  TempDir dir;
  fake::FakeProvider server;
  testing::TestApp app;

};

TEST(CompareRun, FourWireKindsStreamAtOnceEachEndingOnceWithUsageAndHistory) {
  CompareFixture f([](Settings& s) {
    s.scene_models.compare = {{"openai", "m-open"}, {"anthropic", "m-anth"}, {"gemini", "m-gem"}, {"azure", "m-az"}};
  });
  for (const char* p : {"openai", "anthropic", "gemini", "azure"}) f.set_key(p, std::string("k-") + p);
  f.app.state->glossaries.lock()->push_back(core::Glossary{"g", "Terms", "", "", {{"world", "世界"}}});
  // Answers are queued by model name, so it does not matter which column's request arrives first.
  f.server.push_for("m-open", stepped_stream({"A1", "A2", "A3"}, fake::Wire::OpenAi, "columns"));
  f.server.push_for("m-anth", stepped_stream({"B1", "B2", "B3"}, fake::Wire::Anthropic, "columns"));
  f.server.push_for("m-gem", stepped_stream({"C1", "C2", "C3"}, fake::Wire::Gemini, "columns"));
  f.server.push_for("m-az", stepped_stream({"D1", "D2", "D3"}, fake::Wire::Azure, "columns"));
  // The answers go on only once all four requests are in, so all four are answered at once
  // however slow the machine; columns sent one after another would leave the count short.
  std::thread release([&] {
    f.server.wait_for_requests(4, std::chrono::seconds(60));
    // The first piece needs no step, so three pieces take two: A1 goes out freely, then A2 and A3
    // follow one step each, and likewise in the other columns.
    f.server.step("columns");
    f.server.step("columns");
  });

  const auto id = f.run(kText);
  release.join();

  auto events = f.compare_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["event"], "compare://start");
  EXPECT_EQ(events[0]["runId"], id);
  EXPECT_EQ(events[0]["text"], kText);
  EXPECT_EQ(events[0]["targetLang"], "中文");
  // The raw payload is searched because comparing parsed objects would not show the order of the
  // fields within a card.
  const std::string start_payload = f.app.shell->events_named("compare://start").at(0).payload;
  EXPECT_NE(start_payload.find(R"("cards":[{"index":0,"providerId":"openai","provider":"OpenAI","model":"m-open"},)"
            R"({"index":1,"providerId":"anthropic","provider":"Anthropic","model":"m-anth"},)"
            R"({"index":2,"providerId":"gemini","provider":"Google Gemini","model":"m-gem"},)"
            R"({"index":3,"providerId":"azure","provider":"Azure OpenAI","model":"m-az"}]})"),
            std::string::npos)
      << start_payload;
  for (const auto& e : events) EXPECT_EQ(e["runId"], id);
  const std::vector<std::string> letters = {"A", "B", "C", "D"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string l = letters[i];
    EXPECT_THAT(f.column(i), ElementsAre("delta:" + l + "1", "delta:" + l + "2", "delta:" + l + "3", "done"));
    auto done = f.done(i);
    EXPECT_EQ(done["inputTokens"], 12);
    EXPECT_EQ(done["outputTokens"], 5);
    EXPECT_EQ(done["truncated"], false);
    EXPECT_FALSE(done["firstTokenMs"].is_null());
  }
  // All four were being answered at once, and every one carried the same prompt.
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Only the highest count has to be 4; a request that came in early may have seen fewer beside
  // it.
  int most = 0;
  for (const auto& r : requests) {
    most = std::max(most, r.in_flight);
    EXPECT_NE(r.body.find("world → 世界"), std::string::npos);
  }
  EXPECT_EQ(most, 4);
  // Columns may finish in any order, so the rows are sorted by provider before they are compared.
  EXPECT_THAT(f.rows("SELECT provider_id, model, input_tokens FROM usage ORDER BY provider_id"),
              ElementsAre("anthropic|m-anth|12", "azure|m-az|12", "gemini|m-gem|12", "openai|m-open|12"));
  EXPECT_THAT(f.rows("SELECT provider_id, translated_text, scene, source_text FROM history ORDER BY provider_id"),
              ElementsAre("anthropic|B1B2B3|compare|" + std::string(kText),
                          "azure|D1D2D3|compare|" + std::string(kText),
                          "gemini|C1C2C3|compare|" + std::string(kText),
                          "openai|A1A2A3|compare|" + std::string(kText)));
}

// Each column fails in its own way: no address to send to, an unknown provider, a stream cut short
// and an HTTP 500. None of them may stop or change the others.
TEST(CompareRun, FailingColumnsReportOnlyThemselves) {
  CompareFixture f([](Settings& s) {
    s.scene_models.compare = {{"custom", "house"}, {"nosuch", "x"}, {"openai", "m-cut"}, {"anthropic", "m-500"}};
    // The address is cleared in both places that can hold one for the custom provider, so the
    // column ends before any request is made.
    s.custom_base_url = "";
    s.provider_base_urls.erase("custom");
  });
  for (const char* p : {"custom", "nosuch", "openai", "anthropic"}) f.set_key(p, "k");
  fake::StreamScript cut;
  cut.pieces = {"half"};
  // Neither a finish nor an end marker follows the text, so the stream just stops. The column
  // still ends with done and keeps "half", but is marked truncated.
  cut.finish = std::nullopt;
  cut.end_marker = false;
  f.server.push_for("m-cut", fake::stream_reply(cut));
  f.server.push_for("m-500", fake::body_reply(500, R"({"error":{"message":"boom"}})"));

  f.run(kText);

  EXPECT_THAT(f.column(0), ElementsAre("error:自定义端点还没填 Base URL"));
  EXPECT_THAT(f.column(1), ElementsAre());  // its card stays empty
  EXPECT_THAT(f.column(2), ElementsAre("delta:half", "done"));
  EXPECT_EQ(f.done(2)["truncated"], true);
  ASSERT_EQ(f.column(3).size(), 1u);
  // Only the kind of event is fixed here, not the wording of the message.
  EXPECT_EQ(f.column(3)[0].rfind("error:", 0), 0u);
  // Only the cut and the failing column reached the server; the custom and the unknown provider
  // sent nothing.
  EXPECT_EQ(f.server.requests().size(), 2u);
  // The cut answer leaves its usage row but no history row; the failed one leaves neither.
  EXPECT_THAT(f.rows("SELECT provider_id, model FROM usage"), ElementsAre("openai|m-cut"));
  EXPECT_THAT(f.rows("SELECT COUNT(*) FROM history"), ElementsAre("0"));
}

TEST(CompareRun, NoUsablePairSendsTheNoticeOnly) {
  CompareFixture f;
  f.set_key("openai", "   ");  // a blank key is no key
  const auto id = f.run(kText);
  auto events = f.compare_events();
  // A single event means that no start event went out, so the window gets no cards for a run that
  // has no columns.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "compare://notice");
  EXPECT_EQ(events[0]["runId"], id);
  EXPECT_EQ(events[0]["message"], std::string(kNoComparePairNotice));
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(CompareRun, ThisMonthsSpendFromHistoryDecidesWhoIsOverTheLimit) {
  CompareFixture f([](Settings& s) {
    s.scene_models.compare = {{"openai", "m1"}, {"anthropic", "m2"}};
    s.monthly_limits = {{"openai", 1.0}};
  });
  f.set_key("openai", "k");
  f.set_key("anthropic", "k");
  // The spend is read from the database when the run starts: 1.25 is over the limit of 1.0, so
  // openai drops out, while anthropic has no limit and stays.
  record_usage(f.app.state->store, "openai", "m1", core::TokenUsage{1, 1, false}, 1.25);
  f.run(kText);
  auto start = f.compare_events().at(0);
  ASSERT_EQ(start["cards"].size(), 1u);
  EXPECT_EQ(start["cards"][0]["providerId"], "anthropic");
  // Indexes are given after the filtering, so the pair that was second in the scene becomes column
  // 0.
  EXPECT_EQ(start["cards"][0]["index"], 0);
}

// A column that meets a broken lock does not report it and carry on: the program ends.
TEST(CompareRun, ABrokenLockEndsTheProgram) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // death check, instead of forking a process that already has threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CompareFixture f([](Settings& s) { s.scene_models.compare = {{"openai", "m1"}}; });
  f.set_key("openai", "k");
  try {
    // An exception that leaves the callback while the lock is held is what breaks the lock. It is
    // swallowed here because only the state it leaves behind is wanted.
    f.app.state->store.locked([](SqliteConnection*) -> int { throw std::runtime_error("broken"); });
  } catch (const std::runtime_error&) {
  }
  // If the run came back, the child would exit with 0 and the check would fail. It passes only
  // with code 101 and the message about the lock on stderr.
  EXPECT_EXIT(
      {
        f.run(kText);
        std::exit(0);
      },
      ::testing::ExitedWithCode(101), "kivo: 存储锁不应中毒");
}

TEST(CompareRun, ANewerComparisonCancelsTheRunningColumnsUnderTheOldRunId) {
  CompareFixture f([](Settings& s) { s.scene_models.compare = {{"openai", "m1"}, {"anthropic", "m2"}}; });
  f.set_key("openai", "k");
  f.set_key("anthropic", "k");
  fake::StreamScript held;
  held.pieces = {"first"};
  // The stream stays open after its one piece, so nothing but the cancellation can end these
  // columns.
  held.end = fake::StreamEnd::Hold;
  held.finish = std::nullopt;
  held.end_marker = false;
  f.server.push_for("m1", fake::stream_reply(held));
  held.wire = fake::Wire::Anthropic;
  f.server.push_for("m2", fake::stream_reply(held));

  // Registered before the thread starts, so this request is certain to be the older one and its id
  // is known for the checks below.
  auto ticket = f.app.state->requests.register_request("compare");
  std::thread old([&] { compare_run(f.app.handle, kText, ticket.cancel, ticket.request_id, RunFixture::limits()); });
  // Both columns must be waiting on the server before the next request is registered; otherwise
  // one could be cancelled before it had sent anything.
  ASSERT_TRUE(f.server.wait_for_requests(2, std::chrono::seconds(5)));
  // Registering another request of the same kind is enough to cancel the earlier ticket; no second
  // comparison has to run.
  f.app.state->requests.register_request("compare");
  old.join();

  for (std::uint32_t i = 0; i < 2; ++i) {
    auto col = f.column(i);
    ASSERT_FALSE(col.empty());
    // Only the last event is fixed, as the piece "first" may or may not have been passed on before
    // the cancellation.
    EXPECT_EQ(col.back(), "error:请求已取消");
  }
  for (const auto& e : f.compare_events()) EXPECT_EQ(e["runId"], ticket.request_id);
  // A cancelled column records no usage, even though its request had reached the provider.
  EXPECT_THAT(f.rows("SELECT COUNT(*) FROM usage"), ElementsAre("0"));
}

}  // namespace
}  // namespace kivo::desktop
