// The end of a translation run: word cards, the in-place replacement on the simulated desktop,
// and cancellation, each request ending with exactly one final event.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kivo/desktop/runs/triggers.hpp"
#include "translation_test_support.hpp"

namespace kivo::desktop {
namespace {

using namespace run_testing;
using ::testing::ElementsAre;

// A single word puts the run into word mode, where the reply is expected to be a JSON card. The
// panel gets either one card event or, when the reply cannot be used as a card, the raw text; a
// request never gets both.
TEST(TranslationFinish, WordModeAnswersWithACardOrTheRawReply) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::optional<std::string> card_word;  // none: the raw reply as one delta
    // What the history row must hold, which for a card is not the JSON but a definition or the
    // word.
    std::string history_text;
  };
  const std::string unreadable = "apple means 苹果";
  // In the first case the JSON sits in a code fence and is split over two pieces, so it can only
  // be read once joined. Its only definition is blank, so the history falls back to the word
  // "apple"; in the second case the definition "苹果" is stored. A card with a blank word is treated
  // like a reply that is no JSON.
  const std::vector<Case> cases = {
      {"fenced card with a blank sense",
       {"```json\n{\"word\":\"apple\",\"phonetic\":\"/ˈæp.əl/\",", "\"senses\":[{\"pos\":\"n.\",\"definition\":\"  \"}]}\n```"},
       "apple", "apple"},
      {"card with a sense", {"{\"word\":\"apple\",\"senses\":[{\"pos\":\"n.\",\"definition\":\"苹果\"}]}"},
       "apple", "苹果"},
      {"reply that is no JSON", {"apple means ", "苹果"}, std::nullopt, unreadable},
      {"blank word", {"{\"word\":\"  \",\"senses\":[]}"}, std::nullopt, "{\"word\":\"  \",\"senses\":[]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    f.server.push(stream(c.pieces));
    f.run("apple");
    EXPECT_EQ(f.last("translate://start")["wordMode"], true);
    // The raw reply is held back until it is known to be no card, so "apple means " and "苹果" reach
    // the panel as a single delta.
    std::string joined;
    for (const auto& p : c.pieces) joined += p;
    if (c.card_word) {
      EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://card", "translate://done"));
      auto card = f.last("translate://card");
      EXPECT_EQ(card["word"], *c.card_word);
    } else {
      EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://delta", "translate://done"));
      EXPECT_EQ(f.last("translate://delta")["text"], joined);
    }
    EXPECT_THAT(f.rows("SELECT translated_text FROM history"), ElementsAre(c.history_text));
  }
}

// An editor whose focused field holds a selection of the text.
platform::testing::SimApp& editor(RunFixture& f, const std::string& selected, std::int64_t pid = 4242) {
  platform::testing::SimApp app;
  app.title = platform::AttributeValue(std::string("Editor"));
  app.pid = pid;
  platform::testing::SimField field;
  field.selected_text = platform::AttributeValue(selected);
  app.field = field;
  // The reference is to the application on the fixture's desktop, not to the local object, so
  // tests can change the field before a run and see what the run wrote. The default pid matches
  // the "4242" that the tests pass to run.
  return f.app.desktop.add_app(app);
}

std::string selected_now(platform::testing::SimApp& app) {
  // Needs a field whose selected text is set; std::get throws if the attribute holds something
  // other than a string.
  return std::get<std::string>(*app.field->selected_text);
}

// A replacement needs a complete answer, the same application in front and an unchanged selection.
// When one of these fails, the field keeps what it held and the request ends with an error that
// names the reason.
TEST(TranslationFinish, SilentReplacementWritesOnlyAWholeAnswerOverUnchangedText) {
  const std::string text = "Hello world, this is mine.";
  struct Case {
    std::string name;
    // Called after the field is set up and before the run starts. The job still carries the first
    // text, so to the run this looks like a change made while it was translating. Null leaves
    // everything as it was.
    std::function<void(RunFixture&, platform::testing::SimApp&)> meanwhile;
    bool truncated;
    std::optional<std::string> error;  // none: replaced
    std::string left_in_field;
  };
  const std::vector<Case> cases = {
      {"replaced", nullptr, false, std::nullopt, "你好世界"},
      {"truncated answer", nullptr, true, "译文不完整（输出被截断），已放弃替换原文", text},
      {"another application in front",
       [](RunFixture& f, platform::testing::SimApp&) {
         // Pid 99 takes the focus from 4242, the pid the run was started for.
         platform::testing::SimApp other;
         other.pid = 99;
         other.field = platform::testing::SimField{};
         f.app.desktop.focus(&f.app.desktop.add_app(other));
       },
       false, "目标应用已切换，已放弃替换原文", text},
      {"text changed meanwhile",
       [](RunFixture&, platform::testing::SimApp& app) {
         app.field->selected_text = platform::AttributeValue(std::string("edited"));
       },
       false, "写回原文失败：选区在翻译期间变了，已放弃替换", "edited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    auto& app = editor(f, text);
    if (c.meanwhile) c.meanwhile(f, app);
    fake::StreamScript script;
    script.pieces = {"你好", "世界"};
    // With neither a finish reason nor an end marker, nothing says that the answer is complete,
    // although both pieces arrive.
    if (c.truncated) {
      script.finish = std::nullopt;
      script.end_marker = false;
    }
    f.server.push(fake::stream_reply(script));
    auto job = new_translation_job(text, TranslationMode::SilentReplace);
    job.origin = TextOrigin::SelectedText;
    f.run(job, "4242");

    EXPECT_EQ(selected_now(app), c.left_in_field);
    // One usage row in all four cases: the answer was received, whether or not it could be written
    // back. The history gets a row only when the text was replaced.
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM usage"), std::vector<std::string>{"1"});
    if (c.error) {
      EXPECT_EQ(f.names().back(), "translate://error");
      EXPECT_EQ(f.last("translate://error")["message"], *c.error);
      EXPECT_EQ(f.rows("SELECT COUNT(*) FROM history"), std::vector<std::string>{"0"});
    } else {
      EXPECT_EQ(f.last("translate://done")["replaced"], true);
      EXPECT_EQ(f.rows("SELECT scene FROM history"), std::vector<std::string>{"silentReplace"});
    }
  }
}

// Where the application shows no text, a paste that no look shows over the selection (the page's
// copy chord copies the caret's line after it) ends as done, said pasted and not replaced.
TEST(TranslationFinish, SilentReplacementPastedUncheckedIsNotSaidReplaced) {
  const std::string text = "Hello world, this is mine.";
  RunFixture f;
  auto& app = editor(f, text);
  app.field->selection_sight = platform::SelectionSight::LastSelected;
  // Without a settable selection the translation cannot be written directly, so the run has to
  // paste it.
  app.field->selected_text_settable = std::nullopt;
  app.copies_only_selection = true;
  app.on_copy = platform::testing::CopyBehaviour::text(text);
  // The counter lives in the lambda, which is why it is mutable. The second copy chord switches
  // what a copy gives from the selected text to "你好世界\n", the whole line, which does not prove
  // that the selection itself was replaced.
  app.on_copy_chord = [chords = 0](platform::testing::SimApp& copying) mutable {
    if (++chords == 2) copying.on_copy = platform::testing::CopyBehaviour::text("你好世界\n");
  };
  f.app.desktop.pasteboard.set_items({platform::testing::text_item("the user's own")});
  f.server.push(stream({"你好", "世界"}));
  auto job = new_translation_job(text, TranslationMode::SilentReplace);
  job.origin = TextOrigin::SelectedText;
  f.run(job, "4242");

  // Pasted exactly once: being unable to confirm the result must not lead to a second attempt.
  EXPECT_EQ(app.pasted, std::vector<std::string>{"你好世界"});
  ASSERT_EQ(f.names().back(), "translate://done");
  // The two flags together tell the panel that text was pasted but not confirmed; "replaced" alone
  // would look like a failure.
  EXPECT_EQ(f.last("translate://done")["replaced"], false);
  EXPECT_EQ(f.last("translate://done")["pastedUnchecked"], true);
}

// An answer of nothing but white space is no translation: written, it would delete the user's
// selection and call that a replacement. It ends as an answer without text does, in the panel;
// the selection and the clipboard stay as they were.
TEST(TranslationFinish, SilentReplacementOfABlankAnswerWritesNothing) {
  const std::string text = "Hello world, this is mine.";
  RunFixture f;
  auto& app = editor(f, text);
  // Kept in a variable so that the clipboard can be compared with it after the run.
  const std::vector<platform::PasteboardItem> users = {platform::testing::text_item("the user's own")};
  f.app.desktop.pasteboard.set_items(users);
  f.server.push(stream({"\n"}));
  auto job = new_translation_job(text, TranslationMode::SilentReplace);
  job.origin = TextOrigin::SelectedText;
  f.run(job, "4242");

  EXPECT_EQ(f.names().back(), "translate://error");
  EXPECT_TRUE(f.payloads("translate://done").empty());
  // The expected message is built from the same constant as for a stream without text, so both
  // endings read the same in the panel.
  EXPECT_EQ(f.last("translate://error")["message"],
            core::CoreError::unexpected_response(std::string(core::kEmptyStreamText)).display());
  EXPECT_EQ(selected_now(app), text);
  // Looks at the accesses and not just at the value, because writing the same text back would
  // leave the value unchanged.
  EXPECT_THAT(app.accesses, ::testing::Not(::testing::Contains(::testing::StartsWith("write"))));
  EXPECT_TRUE(app.pasted.empty());
  EXPECT_TRUE(f.app.desktop.posted.empty());
  EXPECT_EQ(f.app.desktop.pasteboard.items, users);
  // Equal items alone would also result from a paste that restored the clipboard afterwards; the
  // empty list of operations rules that out.
  EXPECT_TRUE(f.app.desktop.pasteboard.operations.empty());
  // Unlike the abandoned replacements above, which leave one usage row, a blank answer leaves
  // none.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM usage"), std::vector<std::string>{"0"});
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM history"), std::vector<std::string>{"0"});
}

// The answer comes without the blanks around the text it was given. The document gets them back
// around the translation, or the next paragraph would run into it; the panel and the history keep
// the answer as it came.
TEST(TranslationFinish, SilentReplacementKeepsTheSelectionsBlanksInTheDocumentOnly) {
  // The two line breaks at the end are the blanks that must come back: the answer "这是一段译文。" is
  // written as "这是一段译文。\n\n".
  const std::string text = "Rust and C++ both compile ahead of time to native code.\n\n";
  RunFixture f;
  auto& app = editor(f, text);
  f.server.push(stream({"这是一段译文", "。"}));
  auto job = new_translation_job(text, TranslationMode::SilentReplace);
  job.origin = TextOrigin::SelectedText;
  f.run(job, "4242");

  EXPECT_EQ(selected_now(app), "这是一段译文。\n\n");
  EXPECT_EQ(f.last("translate://done")["replaced"], true);
  // The deltas are joined before comparing, so the check does not depend on how the answer was cut
  // into pieces.
  std::string shown;
  for (const auto& delta : f.payloads("translate://delta")) {
    shown += delta["text"].get<std::string>();
  }
  EXPECT_EQ(shown, "这是一段译文。");
  EXPECT_THAT(f.rows("SELECT translated_text FROM history"), ElementsAre("这是一段译文。"));
}

// The same word "apple" gives a card in the panel; here a card's JSON would end up in the user's
// document, so word mode must stay off.
TEST(TranslationFinish, SilentReplacementOfAWordWritesTheTranslationNotACard) {
  RunFixture f;
  auto& app = editor(f, "apple");
  f.server.push(stream({"苹果"}));
  auto job = new_translation_job("apple", TranslationMode::SilentReplace);
  job.origin = TextOrigin::SelectedText;
  f.run(job, "4242");
  EXPECT_EQ(f.last("translate://start")["wordMode"], false);
  EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://delta", "translate://done"));
  EXPECT_EQ(selected_now(app), "苹果");
  // The request must not ask for JSON output either, or the model's reply would not be plain text.
  EXPECT_THAT(f.chat_requests()[0].body, ::testing::Not(::testing::HasSubstr("json_object")));
}

// A stream that would take seconds, piece by piece.
fake::Reply slow_stream() {
  fake::StreamScript script;
  // 40 pieces at 50 ms each take about 2 s, which leaves time to cancel after the second one.
  for (int i = 0; i < 40; ++i) script.pieces.push_back("片" + std::to_string(i));
  script.delay = std::chrono::milliseconds(50);
  script.end = fake::StreamEnd::Hold;
  return fake::stream_reply(script);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds without sleeping.
  // It may be called many times and should have no side effects.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The events of one request, by name.
std::vector<std::string> names_of(const RunFixture& f, std::uint64_t id) {
  std::vector<std::string> out;
  for (const auto& e : f.app.shell->events_emitted()) {
    // The shell records the events of all requests in one list; the filter keeps their order
    // within the request.
    if (e.json()["requestId"] == id) out.push_back(e.event);
  }
  return out;
}

// A request can be stopped by an explicit cancel or by a newer request for the same panel. Both
// ways must give the first request one error of its own and no done event.
TEST(TranslationFinish, ACancelledRequestEndsWithItsOwnCancelledError) {
  for (bool newer_request : {false, true}) {
    SCOPED_TRACE(newer_request ? "a newer request for the panel" : "cancel_translation");
    RunFixture f;
    // The replies are queued in the order of the requests: the slow one for the first, the short
    // one for the newer request if there is one.
    f.server.push(slow_stream());
    f.server.push(stream({"新的"}));
    start_translation(f.app.handle, new_translation_job("First text to translate, please.", TranslationMode::Selection));
    // Waiting for two deltas makes sure that the stream is under way when the cancel comes, not
    // still being set up.
    ASSERT_TRUE(wait_until([&] { return f.payloads("translate://delta").size() >= 2; }));
    const std::uint64_t first = f.last("translate://start")["requestId"];
    if (newer_request) {
      start_translation(f.app.handle, new_translation_job("Second text to translate, please.", TranslationMode::Selection));
    } else {
      f.app.state->requests.cancel_request("panel");
    }
    // Both runs work on the pool, so the events are complete only once it is idle.
    f.app.pool->wait_idle();

    auto events = names_of(f, first);
    ASSERT_EQ(events.back(), "translate://error");
    EXPECT_EQ(std::count(events.begin(), events.end(), "translate://error"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "translate://done"), 0);
    // Fewer than the 40 pieces that were queued shows that the stream was cut short and not read
    // to its end.
    EXPECT_LT(std::count(events.begin(), events.end(), "translate://delta"), 40);
    json error;
    // Picked by request id, so that an error of the newer request could not be taken for this one.
    for (const auto& e : f.payloads("translate://error")) {
      if (e["requestId"] == first) error = e;
    }
    EXPECT_EQ(error["message"], "请求已取消");
    EXPECT_EQ(error["actions"], json::array());
    if (newer_request) {
      // Ids go up by one, so the newer request is first + 1. It must run to its normal end,
      // untouched by the cancel of the older one.
      EXPECT_THAT(names_of(f, first + 1), ElementsAre("translate://start", "translate://delta", "translate://done"));
    }
  }
}

TEST(TranslationFinish, AnAnswerThatEndsAsTheUserStopsIsNotUsed) {
  // The whole answer and its end come in one write; the user stops the request as its piece
  // reaches the panel, so the stream's end is read in the same pass as the cancel.
  const std::string text = "Hello world, this is mine.";
  RunFixture f;
  auto& app = editor(f, text);
  fake::Reply reply;
  reply.header("content-type", "text/event-stream");
  // Text, finish reason, usage and end marker go out together, so a complete answer is already
  // there when the cancel arrives.
  reply.write(fake::openai_text_event("你好世界") + fake::openai_finish_event("stop") +
              fake::openai_usage_event(12, 5) + fake::done_event());
  reply.then(fake::Action::hold());
  f.server.push(reply);
  // The handler cancels from inside the delta event, before the run can go on to write the answer
  // into the field.
  f.app.shell->on_event([&](const testing::RecordedEvent& e) {
    if (e.event == "translate://delta") f.app.state->requests.cancel_request("panel");
  });
  auto job = new_translation_job(text, TranslationMode::SilentReplace);
  job.origin = TextOrigin::SelectedText;
  f.run(job, "4242");
  // Removes the handler, which refers to the fixture, once the run is over.
  f.app.shell->on_event(nullptr);

  EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://delta", "translate://error"));
  EXPECT_EQ(f.last("translate://error")["message"], "请求已取消");
  EXPECT_EQ(selected_now(app), text) << "written into the field after stop";
  // The stream did report usage, 12 and 5, but a cancelled run records none of it.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM usage"), std::vector<std::string>{"0"});
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM history"), std::vector<std::string>{"0"});
}

// Calls translation_task directly on the test's thread, with a ticket registered by hand, so all
// events are there when it returns. The failure must reach both stderr and the panel, and must end
// the request only once.
TEST(TranslationFinish, AFailureInsideTheRunStillEndsTheRequestOnce) {
  test_files::TempDir dir;
  testing::TestApp app(dir.path(), default_settings(),
                       testing::TestAppParts{nullptr, false, std::make_shared<ModelRuns>(RunFixture::limits())});
  // A stored key keeps a missing one from being the reason why the run ends.
  app.secrets.items[{"app.kivo.desktop", "openai"}] = "sk-test";
  auto ticket = app.state->requests.register_request("panel");
  ::testing::internal::CaptureStderr();
  translation_task(TranslationTask{app.handle, new_translation_job("Hello there, how are you today?", TranslationMode::Selection),
                                   std::nullopt, ticket.cancel, ticket.request_id},
                   RunFixture::limits());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivo: HTTP 客户端未建立\n");
  const auto errors = app.shell->events_named("translate://error");
  // ASSERT, because errors[0] is read next and would be out of range on an empty list.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].json()["message"], "HTTP 客户端未建立");
  EXPECT_TRUE(app.shell->events_named("translate://done").empty());
}

// A holder that failed half-way leaves the glossaries as they were at that moment: the run does
// not go on with them or report and carry on, the program ends.
TEST(TranslationFinish, ABrokenLockEndsTheProgram) {
  // The fixture may have threads running, and forking alone would copy only the calling one. In
  // this style the child process starts the test anew and runs it up to the EXPECT_EXIT statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RunFixture f;
  // The exception leaves the block while the lock is held, so the holder is destroyed during
  // unwinding; that is what marks the lock as broken. It is caught at once, because the test needs
  // only the lock's state.
  try {
    auto held = f.app.state->glossaries.lock();
    throw std::runtime_error("failed while holding the glossaries");
  } catch (const std::runtime_error&) {
  }
  // If the run came back in spite of the broken lock, exit(0) would end the child with 0 instead
  // of the expected 101 and the test would fail.
  EXPECT_EXIT(
      {
        f.run("Hello there, how are you today?");
        std::exit(0);
      },
      ::testing::ExitedWithCode(101), "kivo: 术语表锁不应中毒");
}

}  // namespace
}  // namespace kivo::desktop
