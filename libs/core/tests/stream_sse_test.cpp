/*
 * Drives the server-sent event framing through a buffer: chunks go into drain_sse_events, which
 * hands back the data strings of completed events, and flush_sse_buffer then reads what is left
 * when the body ends. The table of bodies runs through feed, which replays one body with chosen
 * chunk ends, so that framing can be compared between one chunk, two chunks and single bytes.
 * Further tests look at the bytes held between calls, at the size cap on a pending event and at
 * the parsing of a single event.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/core/stream.hpp"

namespace kivo::core {
namespace {

using Strings = std::vector<std::string>;

// Events and flushed stay apart so that a tail reported too early, as a complete event, fails the
// comparison even though its text is right.
struct Drained {
  Strings events;   // data strings of complete events
  Strings flushed;  // data string of the tail at the end of the body
  bool operator==(const Drained&) const = default;
};

// Feeds the body in chunks that end at the given offsets, then flushes.
Drained feed(std::string_view body, const std::vector<std::size_t>& cuts) {
  SseBuffer buffer;
  Drained out;
  std::size_t at = 0;
  auto take = [&](std::size_t end) {
    auto r = drain_sse_events(buffer, body.substr(at, end - at));
    EXPECT_TRUE(r.ok());
    if (r.ok()) out.events.insert(out.events.end(), r->begin(), r->end());
    // The start moves on even after a failed drain, so the following chunk still begins where this
    // one ended.
    at = end;
  };
  for (std::size_t cut : cuts) take(cut);
  take(body.size());
  out.flushed = flush_sse_buffer(buffer);
  // A flush must consume the tail as well as report it; bytes left behind would fail here in each
  // replay.
  EXPECT_TRUE(buffer.empty());
  return out;
}

// The same data must come out however the body is cut into chunks.
void expect_any_chunking(std::string_view body, const Drained& want) {
  EXPECT_EQ(feed(body, {}), want) << "whole";
  // Cuts run from 1 to size - 1, so both chunks hold at least one byte. ASSERT leaves the helper
  // at the first bad cut instead of reporting the same fault for the following offsets.
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    ASSERT_EQ(feed(body, {cut}), want) << "cut at " << cut;
  }
  // One cut after each byte makes the longest possible series of calls, so a four-byte separator
  // is spread over four of them.
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(feed(body, every_byte), want) << "byte by byte";
}

TEST(SseFraming, SeparatorsLinesAndFieldsUnderEveryChunking) {
  struct Case {
    const char* name;
    std::string body;
    Drained want;
  };
  // Each row gives the body, the data of complete events and the data of the tail. For "data:
  // a\r\n\ndata: b\n\n" the first break is no separator, so both lines belong to one event and
  // give "a\nb". The invalid UTF-8 literals are split because a hex escape takes in all hex digits
  // after it, and the letter b is one.
  const Case cases[] = {
      {"CR LF CR LF and LF LF separators in one chunk",
       "data: a\r\n\r\ndata: b\n\n",
       {{"a", "b"}, {}}},
      {"CR LF lines lose their carriage returns",
       "data: a\r\nid: 7\r\ndata: b\r\n\r\n",
       {{"a\nb"}, {}}},
      {"a line ending in two carriage returns loses both",
       "data: x\r\r\ndata: y\r\n\r\n",
       {{"x\ny"}, {}}},
      {"colon and two spaces keep one space", "data:  two\n\n", {{" two"}, {}}},
      {"no space after the colon", "data:x\n\n", {{"x"}, {}}},
      {"empty data line gives empty data", "data:\n\n", {{""}, {}}},
      {"data lines joined by a line feed", "data: a\ndata: b\n\n", {{"a\nb"}, {}}},
      {"field names other than data are ignored",
       "event: delta\nid: 3\nretry: 10\n: comment\ndata: x\n\n",
       {{"x"}, {}}},
      {"data without a colon, other case or a longer name is no data line",
       "data\nData: a\ndatum: b\n data: c\n\n",
       {{}, {}}},
      {"an event without data is removed and yields nothing",
       "event: ping\n\ndata: z\n\n",
       {{"z"}, {}}},
      {"CR LF LF is no separator", "data: a\r\n\ndata: b\n\n", {{"a\nb"}, {}}},
      {"LF CR LF is no separator", "data: a\n\r\ndata: b\r\n\r\n", {{"a\nb"}, {}}},
      {"empty events between separators", "\n\n\r\n\r\ndata: x\n\n\n\n", {{"x"}, {}}},
      {"a tail without a final blank line is read at the end",
       "data: a\n\ndata: tail\n",
       {{"a"}, {"tail"}}},
      {"a lone trailing line feed gives no last event", "data: a\n\n\n", {{"a"}, {}}},
      {"a tail ending in part of a CR LF CR LF", "data: a\r\n\r", {{}, {"a"}}},
      {"invalid UTF-8 becomes U+FFFD",
       "data: a\xFF"
       "b\xE4\xB8\n\n",
       {{"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {}}},
      {"multi-byte text passes unchanged", "data: 你好\n\n", {{"你好"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_any_chunking(c.body, c.want);
  }
}

TEST(SseFraming, IncompleteEventStaysUntilItsSeparatorArrives) {
  SseBuffer buffer;
  auto first = drain_sse_events(buffer, "data: {\"a\":");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->empty());
  // Pending shows the raw bytes, field name included: parsing waits until the separator is there.
  // The next chunk starts with 1}, which completes the JSON text across the two calls.
  EXPECT_EQ(buffer.pending(), "data: {\"a\":");
  auto second = drain_sse_events(buffer, "1}\n\ndata: next");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, Strings{"{\"a\":1}"});
  // Only the incomplete event is kept.
  EXPECT_EQ(buffer.pending(), "data: next");
}

TEST(SseFraming, FlushOfAnEmptyBufferGivesNothing) {
  SseBuffer buffer;
  EXPECT_TRUE(flush_sse_buffer(buffer).empty());
}

TEST(SseFraming, PendingEventIsCappedSoABodyWithoutSeparatorsCannotGrowTheBuffer) {
  SseBuffer buffer;
  const std::string chunk(4096, 'a');
  std::size_t fed = 0;
  bool failed = false;
  // The bound of four caps ends the loop even if no drain ever fails; failed then stays false and
  // the test reports it.
  while (fed < 4 * kMaxSseEventBytes) {
    auto r = drain_sse_events(buffer, chunk);
    // Counted before the result is looked at, so fed includes the refused chunk. That is why the
    // final limit allows one chunk more than the cap.
    fed += chunk.size();
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), CoreErrorKind::UnexpectedResponse);
      failed = true;
      break;
    }
    // The 3 leaves room for an unfinished CR LF CR LF, whose first three bytes may be waiting
    // behind an event of full size.
    ASSERT_LE(buffer.size(), kMaxSseEventBytes + 3);
  }
  EXPECT_TRUE(failed);
  EXPECT_LE(fed, kMaxSseEventBytes + chunk.size() + 3);
}

TEST(SseFraming, EventOfExactlyTheCapPassesAndOneByteMoreFails) {
  for (const std::size_t size : {kMaxSseEventBytes, kMaxSseEventBytes + 1}) {
    SCOPED_TRACE(size);
    // The prefix "data: " takes 6 bytes, so the event is exactly size bytes long. The separator
    // comes on top and does not count toward the cap.
    const std::string event = "data: " + std::string(size - 6, 'x');
    const std::string body = event + "\r\n\r\n";
    // Whole and in chunks that cut the separator apart: the verdict is the same.
    for (const std::size_t chunk_size : {body.size(), std::size_t{65536}, body.size() - 2}) {
      SseBuffer buffer;
      bool ok = true;
      std::size_t events = 0;
      // With chunks of body.size() - 2 the first ends after the first CR LF of the separator and
      // the second brings the other CR LF. The loop stops at the first error, since the verdict is
      // then known.
      for (std::size_t at = 0; at < body.size() && ok; at += chunk_size) {
        auto r = drain_sse_events(buffer, std::string_view(body).substr(at, chunk_size));
        ok = r.ok();
        if (ok) events += r->size();
      }
      EXPECT_EQ(ok, size == kMaxSseEventBytes) << "chunk size " << chunk_size;
      if (ok) {
        EXPECT_EQ(events, 1u);
      }
    }
  }
}

// The input is one event without its separator. An event with no data line gives nullopt, while
// "data:" gives an empty string; callers can tell the two apart.
TEST(SseEventData, ReadsOneEvent) {
  EXPECT_EQ(sse_event_data("data: a\ndata: b"), std::optional<std::string>("a\nb"));
  EXPECT_EQ(sse_event_data("event: x\n"), std::nullopt);
  EXPECT_EQ(sse_event_data(""), std::nullopt);
  EXPECT_EQ(sse_event_data("data"), std::nullopt);
  EXPECT_EQ(sse_event_data("data:"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace kivo::core
