// Chunked translation of long texts: budgets, the splitting and packing rules, and whole runs
// against the fake model provider (order of showing, fall-over, limits in flight, cancel).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kivo/core/chunk.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/runs/chunks.hpp"
#include "translation_test_support.hpp"

namespace kivo::desktop {
namespace {

using namespace run_testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ChunkBudget, FromTheShareAndTheModelsWindow) {
  // The first argument is the CJK share of the text. For llama3, 70% of its 8192-token window is
  // 5734.4, above the cap of 4096 tokens, so the cap decides. Without CJK a token counts as four
  // characters, giving 16384; with CJK throughout it counts as one, giving 4096.
  EXPECT_EQ(attempt_chunk_budget(0.0, "llama3"), 16384u);  // 4 × min(5734.4, 4096)
  EXPECT_EQ(attempt_chunk_budget(1.0, "llama3"), 4096u);
  // A model with a larger window gets no larger chunks, since the cap of 4096 tokens already
  // applies.
  EXPECT_EQ(attempt_chunk_budget(1.0, "gpt-4o"), 4096u);
  // 70% of 100 tokens at one character each is 70; the floor of 200 characters keeps a tiny window
  // from cutting a text into scraps.
  EXPECT_EQ(core::chunk_char_budget(1.0, 100), 200u);  // 70 by the formula, raised
}

TEST(SplitIntoChunks, PiecesAndPacking) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t budget;
    // Lengths are in characters, not bytes, as is the budget: a CJK character takes three bytes in
    // UTF-8 but counts as one.
    std::vector<std::size_t> chunk_chars;
    // The white space that stood before a chunk in the source. It is kept apart from the chunk's
    // text so that the joined translation can have the same breaks.
    std::vector<std::string> leads;
  };
  const std::string p150 = repeat("a", 150);
  const std::string sentence = repeat("s", 9) + ".";  // ten characters with its full stop
  // Separators count when pieces are packed. In the cases below 10 + 1 + 10 = 21 just fits a
  // budget of 21, and "aa", a blank line and "bb" make 6. Lines of 90 join as 181, as a third
  // would reach 272 of 200. CJK sentences need no blank between them: 9 + 9 = 18, and a third
  // would make 27 of 20.
  const std::vector<Case> cases = {
      {"one paragraph without any break is cut every budget",
       repeat("x", 10000),
       4096,
       {4096, 4096, 1808},
       {"", "", ""}},
      {"two paragraphs that do not fit together",
       p150 + "\n\n" + p150,
       200,
       {150, 150},
       {"", "\n\n"}},
      {"paragraphs packed while the stretch fits", "aa\n\nbb\n\ncc", 6, {6, 2}, {"", "\n\n"}},
      {"sentences end after their full stop and neighbours join",
       sentence + " " + sentence + " " + sentence,
       21,
       {21, 10},
       {"", " "}},
      {"lines of a long paragraph",
       repeat("l", 90) + "\n" + repeat("m", 90) + "\n" + repeat("n", 90),
       200,
       {181, 90},
       {"", "\n"}},
      {"CJK sentence ends",
       repeat("字", 8) + "。" + repeat("字", 8) + "！" + repeat("字", 8) + "？",
       20,
       {18, 9},
       {"", ""}},
      {"surrounding white space is trimmed away", "  \n\n" + p150 + "\n\n  ", 200, {150}, {""}},
      {"only white space gives none", repeat(" \n", 300), 200, {}, {}},
      {"nothing gives none", "", 200, {}, {}},
      {"a budget of nothing counts as one character", "ab c", 0, {1, 1, 1}, {"", "", " "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = split_into_chunks(c.text, c.budget);
    std::vector<std::size_t> chars;
    std::vector<std::string> leads;
    std::string rebuilt;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].index, i);
      chars.push_back(core::char_count(chunks[i].text));
      leads.push_back(chunks[i].lead);
      // Leads and texts joined in order must give back the trimmed source, which is what lets a
      // translation be put together the same way.
      rebuilt += chunks[i].lead + chunks[i].text;
    }
    EXPECT_THAT(chars, ElementsAreArray(c.chunk_chars));
    EXPECT_THAT(leads, ElementsAreArray(c.leads));
    EXPECT_EQ(rebuilt, std::string(core::trim(c.text)));  // nothing lost, nothing added
  }
}

// A long CJK text of `n` paragraphs, each too long to share a chunk with the next under the
// budget of a model with an 8192-token window; each paragraph starts with its own marker.
std::string long_text(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += "\n\n";
    // A paragraph has 3003 characters, so two with their break make 6008, well over a budget of
    // about 4096. Paragraphs and chunks therefore match one to one, and the marker tells which
    // chunk a request carries.
    text += "P" + std::to_string(i) + "-" + repeat("字", 3000);
  }
  return text;
}

fake::Reply answer(std::string text, int delay_ms = 0,
                   std::pair<std::uint32_t, std::uint32_t> usage = {12, 5}) {
  // One piece of text as a whole streamed answer. Delays let a test choose the order in which
  // chunks finish, and the usage pair is input then output tokens.
  fake::StreamScript s;
  s.pieces = {std::move(text)};
  s.delay = std::chrono::milliseconds(delay_ms);
  s.usage = usage;
  return fake::stream_reply(s);
}

std::size_t chunk_of(const fake::RecordedRequest& r) {
  // Markers are looked up for 0 to 9, so a text may have at most ten paragraphs. The 99 below
  // matches no expected index, so an unknown request makes a comparison fail.
  for (std::size_t i = 0; i < 10; ++i) {
    if (r.body.find("P" + std::to_string(i) + "-") != std::string::npos) return i;
  }
  return 99;
}

RunFixture chunking_fixture() {
  // The model decides the budget, and llama3's makes long_text split at its paragraphs.
  return RunFixture([](Settings& s) { s.model = "llama3"; });
}

TEST(ChunkedRun, ChunksShowInSourceOrderWhateverOrderTheyFinishIn) {
  // The delays make the chunks finish in the order 1, 2, 0. Chunk 1 is ready first but has to wait
  // for chunk 0, and the deltas still come in source order.
  auto f = chunking_fixture();
  f.server.push_for("P0-", answer("一", 300, {10, 1}));
  f.server.push_for("P1-", answer("二", 0, {20, 2}));
  f.server.push_for("P2-", answer("三", 100, {30, 3}));

  f.run(long_text(3));

  EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://delta", "translate://delta",
                                     "translate://delta", "translate://done"));
  std::vector<std::string> deltas;
  for (const auto& d : f.payloads("translate://delta")) deltas.push_back(d["text"]);
  // The lead goes out in front of the chunk's own text, so a page that appends deltas gets the
  // paragraph breaks right.
  EXPECT_THAT(deltas, ElementsAre("一", "\n\n二", "\n\n三"));
  auto done = f.last("translate://done");
  // Tokens are summed over the chunks, 10 + 20 + 30 and 1 + 2 + 3, and the run is stored as one
  // usage row, not three.
  EXPECT_EQ(done["inputTokens"], 60);
  EXPECT_EQ(done["outputTokens"], 6);
  EXPECT_EQ(done["estimated"], false);
  EXPECT_EQ(f.chat_requests().size(), 3u);
  EXPECT_THAT(f.rows("SELECT model, input_tokens, output_tokens FROM usage"),
              ElementsAre("llama3|60|6"));
  EXPECT_THAT(f.rows("SELECT translated_text FROM history"), ElementsAre("一\n\n二\n\n三"));
}

TEST(ChunkedRun, AtMostFourInFlightStartedInIndexOrder) {
  auto f = chunking_fixture();
  // Chunk i answers once the test has stepped the gate i + 1 times, so the chunks end one by one
  // in index order when the test says, however busy the machine.
  for (std::size_t i = 0; i < 6; ++i) {
    fake::Reply reply = answer("t");
    // The gate is put in front of the reply's other actions, so no part of the answer is sent
    // until the count of steps is reached.
    reply.body.insert(reply.body.begin(), fake::Action::step("chunks", i + 1));
    f.server.push_for("P" + std::to_string(i) + "-", reply);
  }
  // The run blocks until its end, so it needs a thread of its own while the test steps the gate.
  std::thread running([&] { f.run(long_text(6)); });
  const auto arrived = [&](std::size_t n) {
    // The deadline turns a missing request into a failed check instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (f.chat_requests().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f.chat_requests().size() >= n;
  };

  // The first four go out together; the fifth and the sixth each as an earlier one ends.
  EXPECT_TRUE(arrived(4));
  std::vector<std::size_t> first;
  for (const auto& r : f.chat_requests()) first.push_back(chunk_of(r));
  // The four are sent together and may arrive in any order, so the set is compared, not the
  // sequence.
  std::sort(first.begin(), first.end());
  EXPECT_THAT(first, ElementsAre(0, 1, 2, 3));
  f.server.step("chunks");
  EXPECT_TRUE(arrived(5));
  f.server.step("chunks");
  EXPECT_TRUE(arrived(6));
  // Two of the six steps are used up above; these four release the chunks that remain, without
  // which join() would never return.
  for (int i = 0; i < 4; ++i) f.server.step("chunks");
  running.join();

  auto sent = f.chat_requests();
  ASSERT_EQ(sent.size(), 6u);
  int most = 0;
  for (const auto& r : sent) most = std::max(most, r.in_flight);
  EXPECT_EQ(most, 4);
  // From the fifth on, requests go out singly as places become free, so here the arrival order is
  // fixed and can be checked.
  EXPECT_EQ(chunk_of(sent[4]), 4u);
  EXPECT_EQ(chunk_of(sent[5]), 5u);
  EXPECT_EQ(f.payloads("translate://delta").size(), 6u);
}

TEST(ChunkedRun, AFailedChunkFailsTheAttemptAndTheNextCandidateSendsEveryChunkAgain) {
  auto f = RunFixture([](Settings& s) {
    s.model = "llama3";
    s.fallback_models = {{"deepseek", "mistral-large"}};
  });
  f.set_key("deepseek", "dk");
  f.server.push_for("P0-", answer("a"));
  f.server.push_for("P1-", answer("b"));
  f.server.push_for("P2-", fake::body_reply(500, R"({"error":{"message":"down"}})"));
  // The slow answers keep these chunks unfinished while chunk 2 fails, so the attempt has to fail
  // with work still open.
  f.server.push_for("P3-", answer("d", 500));
  f.server.push_for("P4-", answer("e", 500));

  f.run(long_text(5));

  auto starts = f.payloads("translate://start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["model"], "mistral-large");
  auto sent = f.chat_requests();
  std::vector<std::size_t> second;
  for (const auto& r : sent) {
    // Requests of the two attempts are told apart by the model's name in the body. Chunks 0 and 1
    // had answers already, yet the new model translates them again, so one translation never mixes
    // two models.
    if (r.body.find("mistral-large") != std::string::npos) second.push_back(chunk_of(r));
  }
  std::sort(second.begin(), second.end());
  EXPECT_THAT(second, ElementsAre(0, 1, 2, 3, 4));
  auto done = f.last("translate://done");
  EXPECT_EQ(done["model"], "mistral-large");
  // Five chunks at 12 input tokens make 60. Tokens from chunks the first candidate had answered
  // would push the sum higher, and it gets no usage row either.
  EXPECT_EQ(done["inputTokens"], 60);
  EXPECT_THAT(f.rows("SELECT provider_id, model FROM usage"),
              ElementsAre("deepseek|mistral-large"));
}

TEST(ChunkedRun, ACancelEndsTheAttempt) {
  auto f = chunking_fixture();
  fake::StreamScript held;
  // One piece, then neither a finish reason nor an end marker, with the connection held open: such
  // a stream ends when the client gives up.
  held.pieces = {"x"};
  held.finish = std::nullopt;
  held.end_marker = false;
  held.end = fake::StreamEnd::Hold;
  // Four replies are enough, because the fifth chunk cannot go out while four are in flight.
  for (int i = 0; i < 4; ++i)
    f.server.push_for("P" + std::to_string(i) + "-", fake::stream_reply(held));

  std::thread newer([&] {
    // Registering a newer request for the same window cancels the running one. Waiting for four
    // requests first makes sure that the cancel hits chunks in flight and not a run that has yet
    // to start.
    f.server.wait_for_requests(4, std::chrono::seconds(5));
    f.app.state->requests.register_request("panel");
  });
  const auto id = f.run(long_text(5));
  newer.join();

  auto error = f.last("translate://error");
  EXPECT_EQ(error["requestId"], id);
  EXPECT_EQ(error["message"], "请求已取消");
  // No chunk was completed, so none had text to show, and the cancelled run leaves no usage
  // behind.
  EXPECT_TRUE(f.payloads("translate://delta").empty());
  EXPECT_THAT(f.rows("SELECT COUNT(*) FROM usage"), ElementsAre("0"));
}

TEST(ChunkedRun, TextOfOnlyWhiteSpaceFailsLikeAnAnswerWithoutText) {
  auto f = chunking_fixture();
  // 40000 characters exceed even the largest budget of 16384, so the text takes the chunked way.
  // It trims to nothing, so there are no chunks and no request is sent, though the start event has
  // gone out.
  f.run(repeat(" \n", 20000));
  EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://error"));
  EXPECT_EQ(f.last("translate://error")["message"].get<std::string>().find(
                core::kEmptyStreamText) != std::string::npos,
            true);
  EXPECT_TRUE(f.chat_requests().empty());
  EXPECT_THAT(f.rows("SELECT COUNT(*) FROM usage"), ElementsAre("0"));
  EXPECT_THAT(f.rows("SELECT COUNT(*) FROM history"), ElementsAre("0"));
}

// Chunks answered with white space only join into a blank translation: no translation, ended as
// answers without text are, and nothing counted or kept.
TEST(ChunkedRun, BlankAnswersFailLikeAnswersWithoutText) {
  auto f = chunking_fixture();
  f.server.push_for("P0-", answer("\n"));
  // U+3000 is the ideographic space, so blankness has to be judged beyond ASCII white space.
  f.server.push_for("P1-", answer(" \u3000"));
  f.run(long_text(2));
  EXPECT_THAT(f.names(), ElementsAre("translate://start", "translate://error"));
  EXPECT_NE(f.last("translate://error")["message"].get<std::string>().find(core::kEmptyStreamText),
            std::string::npos);
  EXPECT_THAT(f.rows("SELECT COUNT(*) FROM usage"), ElementsAre("0"));
  EXPECT_THAT(f.rows("SELECT COUNT(*) FROM history"), ElementsAre("0"));
}

}  // namespace
}  // namespace kivo::desktop
