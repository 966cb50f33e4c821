// Whole streamed replies of each wire kind, read the way the transport reads
// them, fed whole and cut into chunks at every byte offset.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/core/stream.hpp"

namespace kivo::core {
namespace {

using Strings = std::vector<std::string>;

// Binary mode keeps the line endings as stored. A file that cannot be opened is a non-fatal
// failure and yields an empty string.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_TEST_DATA_DIR) + "/stream/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on behind the inserted text, so a replacement may contain what is searched for:
// "a\nb" becomes "a\r\nb" and at moves from 1 to 3, past the new line feed. From must not be
// empty, or the loop would never end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Pieces come from the delta callback and text from the outcome, so both ways of delivery are
// compared. Finished is taken from the outcome, whereas ended records that a payload was reported
// as the end marker; a Gemini reply has the first without the second.
struct Reading {
  Strings pieces;
  std::string text;
  TokenUsage usage;
  bool finished = false;
  bool truncated = false;
  bool ended = false;
  std::optional<CoreError> error;
  bool operator==(const Reading&) const = default;
};

// Lets GoogleTest print a readable value when two readings differ. Pieces appear only as a count.
std::ostream& operator<<(std::ostream& os, const Reading& r) {
  os << "pieces=" << r.pieces.size() << " text=\"" << r.text << "\" usage=" << r.usage.input_tokens
     << "/" << r.usage.output_tokens << " finished=" << r.finished << " truncated=" << r.truncated
     << " ended=" << r.ended;
  if (r.error) os << " error=" << r.error->text();
  return os;
}

// Reads a body cut at the given offsets as the transport does: every data
// string of a chunk is applied; an error ends the reading at once; after a
// chunk that carried the end marker no further chunk is read; at the end the
// buffer is flushed.
Reading read_body(WireKind wire, std::string_view body, const std::vector<std::size_t>& cuts) {
  Reading out;
  // One outcome serves the whole body: text, usage and flags build up in it from payload to
  // payload.
  StreamOutcome outcome;
  SseBuffer buffer;
  // Each piece is stored as its own string, so the record does not depend on how long the viewed
  // text lives.
  const DeltaCallback on_delta = [&](std::string_view piece) { out.pieces.emplace_back(piece); };
  const auto start = std::chrono::steady_clock::now();
  auto apply_all = [&](const Strings& payloads) {
    for (const std::string& payload : payloads) {
      auto r = apply_stream_payload(wire, payload, outcome, start, on_delta);
      if (!r.ok()) {
        out.error = r.error();
        return;
      }
      // Once set, ended stays set, and later payloads of the same chunk are still applied. Only
      // the chunk loop below stops on it.
      out.ended = out.ended || *r;
    }
  };
  std::vector<std::size_t> ends = cuts;
  ends.push_back(body.size());
  std::size_t at = 0;
  for (std::size_t end : ends) {
    auto drained = drain_sse_events(buffer, body.substr(at, end - at));
    at = end;
    if (!drained.ok()) {
      out.error = drained.error();
      break;
    }
    apply_all(*drained);
    if (out.error || out.ended) break;
  }
  // The flush also runs after an end marker, but not after an error, which must remain the last
  // thing that happened.
  if (!out.error) apply_all(flush_sse_buffer(buffer));
  // Copied after an error too, so text received before it is kept: the openai_error case expects
  // "Hi" together with the error.
  out.text = outcome.text;
  out.usage = outcome.usage;
  out.finished = outcome.finished;
  out.truncated = outcome.truncated;
  return out;
}

void expect_same_reading_under_any_chunking(WireKind wire, const std::string& body,
                                            const Reading& want) {
  EXPECT_EQ(read_body(wire, body, {}), want) << "whole";
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    ASSERT_EQ(read_body(wire, body, {cut}), want) << "cut at " << cut;
  }
  // Two cuts give a middle chunk, which starts and ends inside the body. For a = 1 the second cut
  // takes 2, 15, 28 and so on; the steps of 7 and 13 try roughly one pair in 91, as the number of
  // pairs grows with the square of the size.
  for (std::size_t a = 1; a < body.size(); a += 7) {
    for (std::size_t b = a + 1; b < body.size(); b += 13) {
      ASSERT_EQ(read_body(wire, body, {a, b}), want) << "cut at " << a << " and " << b;
    }
  }
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(read_body(wire, body, every_byte), want) << "byte by byte";
}

struct Transcript {
  const char* fixture;
  WireKind wire;
  Reading want;
};

TEST(StreamTranscript, EachWireKindReadsTheSameUnderAnyChunkingAndLineEnding) {
  // After fixture and wire kind, the braces follow the field order of Reading: pieces, text,
  // usage, finished, truncated, ended, error. The azure row thus expects a reply that is finished,
  // truncated and ended. Error rows keep the pieces and usage that came before the error.
  const Transcript transcripts[] = {
      {"openai.sse",
       WireKind::OpenAiCompatible,
       {{"你好", "，世界\n", "\"café\" \xF0\x9F\x98\x80"},
        "你好，世界\n\"café\" \xF0\x9F\x98\x80",
        {12, 7, false},
        true,
        false,
        true,
        std::nullopt}},
      {"azure.sse",
       WireKind::AzureOpenAi,
       {{"Guten", " Tag"}, "Guten Tag", {30, 3, false}, true, true, true, std::nullopt}},
      {"anthropic.sse",
       WireKind::Anthropic,
       {{"Bonjour", " le monde"},
        "Bonjour le monde",
        {25, 15, false},
        true,
        false,
        true,
        std::nullopt}},
      // Gemini sends no end marker: the finish reason closes the reply.
      {"gemini.sse",
       WireKind::Gemini,
       {{"Hallo", " Welt"}, "Hallo Welt", {9, 4, false}, true, false, false, std::nullopt}},
      {"openai_error.sse",
       WireKind::OpenAiCompatible,
       {{"Hi"},
        "Hi",
        {},
        false,
        false,
        false,
        CoreError::unexpected_response("The server had an error while processing your request.")}},
      {"anthropic_error.sse",
       WireKind::Anthropic,
       {{"Ein"},
        "Ein",
        {8, 1, false},
        false,
        false,
        false,
        CoreError::unexpected_response("Overloaded")}},
      {"gemini_safety.sse",
       WireKind::Gemini,
       {{"Partial"},
        "Partial",
        {5, 1, false},
        false,
        false,
        false,
        CoreError::unexpected_response("Gemini 中止了输出（SAFETY）")}},
      {"gemini_blocked.sse",
       WireKind::Gemini,
       {{},
        "",
        {},
        false,
        false,
        false,
        CoreError::unexpected_response("请求被 Gemini 安全策略拦截")}},
  };
  for (const Transcript& t : transcripts) {
    SCOPED_TRACE(t.fixture);
    const std::string body = read_fixture(t.fixture);
    // Stops at a missing fixture before many comparisons fail for the same reason.
    ASSERT_FALSE(body.empty());
    // Every transcript both with LF and with CR LF line endings.
    const std::string lf = replace_all(body, "\r\n", "\n");
    // Built from the LF form, because replacing line feeds in a body that already has CR LF would
    // give CR CR LF.
    const std::string crlf = replace_all(lf, "\n", "\r\n");
    expect_same_reading_under_any_chunking(t.wire, lf, t.want);
    expect_same_reading_under_any_chunking(t.wire, crlf, t.want);
  }
}

TEST(StreamTranscript, BodyWithoutFinalBlankLineStillEnds) {
  std::string body = read_fixture("openai.sse");
  body.resize(body.size() - 2);  // drop the blank line after [DONE]
  const Reading r = read_body(WireKind::OpenAiCompatible, body, {});
  // The end marker is still in the buffer when the chunks run out, so only the flush can deliver
  // it.
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.usage, (TokenUsage{12, 7, false}));
}

}  // namespace
}  // namespace kivo::core
