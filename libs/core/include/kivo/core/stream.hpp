#pragma once
// Parsing of streamed model replies: server-sent-event framing, the data of
// each event, and the reading of each data payload by wire kind into text
// pieces, token counts, finish reasons, the end marker and in-stream errors.
// Nothing here does input or output or keeps state of its own: the transport
// owns the receive buffer and the outcome and feeds every body chunk through.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/result.hpp"

namespace kivo::core {

// One pending event may grow to this many bytes before the stream is given
// up: a peer that never sends an event separator must not make the receive
// buffer grow without bound. Real events are a few hundred bytes.
inline constexpr std::size_t kMaxSseEventBytes = std::size_t{1} << 20;

// The receive buffer of one streamed call. It holds at most the incomplete
// tail of one event between calls of drain_sse_events, and remembers how far
// that tail has already been searched for a separator, so that draining costs
// time linear in the bytes received however the body is chunked.
class SseBuffer {
 public:
  // Bytes received and not yet taken as an event.
  std::string_view pending() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  friend Result<std::vector<std::string>, CoreError> drain_sse_events(SseBuffer& buffer,
                                                                      std::string_view chunk);
  friend std::vector<std::string> flush_sse_buffer(SseBuffer& buffer);

  std::string bytes_;
  // No separator begins before this offset of bytes_.
  std::size_t scan_from_ = 0;
};

// Appends a received chunk to the buffer, removes every complete event from
// its front and returns the data strings of those events in order; an
// incomplete tail stays in the buffer. An event separator is LF LF (the first
// LF not preceded by CR) or CR LF CR LF, whichever begins first.
// Fails with UnexpectedResponse when one event exceeds kMaxSseEventBytes.
Result<std::vector<std::string>, CoreError> drain_sse_events(SseBuffer& buffer,
                                                             std::string_view chunk);

// At the end of the body: takes whatever is left in the buffer as one last
// event (no separator needed) and returns its data, if any. Leaves the buffer
// empty.
std::vector<std::string> flush_sse_buffer(SseBuffer& buffer);

// The data of one event: the values of its "data:" lines (one leading space
// removed) joined by line feeds, or none when it has no data line. Invalid
// UTF-8 becomes U+FFFD; trailing carriage returns of each line are dropped.
std::optional<std::string> sse_event_data(std::string_view event);

// One item read from a payload.
struct StreamText {
  std::string text;  // never empty
  friend bool operator==(const StreamText&, const StreamText&) = default;
};
struct StreamUsage {
  TokenUsage usage;  // as reported by the provider, never estimated
  friend bool operator==(const StreamUsage&, const StreamUsage&) = default;
};
struct StreamDone {
  friend bool operator==(const StreamDone&, const StreamDone&) = default;
};
struct StreamFinish {
  bool truncated = false;  // the reason means the output was cut short
  friend bool operator==(const StreamFinish&, const StreamFinish&) = default;
};
struct StreamError {
  CoreError error;
  friend bool operator==(const StreamError&, const StreamError&) = default;
};
using StreamEvent = std::variant<StreamText, StreamUsage, StreamDone, StreamFinish, StreamError>;

// The state of one streamed call, updated event by event.
struct StreamOutcome {
  std::optional<std::uint64_t> first_token_ms;  // from the start of the call
  std::string text;
  std::uint64_t total_ms = 0;
  TokenUsage usage;
  bool truncated = false;
  bool finished = false;

  friend bool operator==(const StreamOutcome&, const StreamOutcome&) = default;
};

// Receives each text piece the moment it is read; the piece is borrowed for
// the duration of the call.
using DeltaCallback = std::function<void(std::string_view piece)>;

// A Text event for a present, non-empty text, then a Usage event when either
// count is non-zero.
std::vector<StreamEvent> openai_chunk_events(std::optional<std::string> text, TokenUsage usage);

// Token counts at "/usage/input_tokens" and "/usage/output_tokens" of an
// Anthropic message or event; a count that is not a non-negative integer is 0.
TokenUsage parse_anthropic_usage(const nlohmann::json& value);

// The events of one data payload read by wire kind. "[DONE]" is the end
// marker on every wire; an empty payload, one that is not JSON or JSON of an
// unexpected shape gives no events.
std::vector<StreamEvent> stream_payload_events(WireKind wire, std::string_view payload);

// Reads one payload and applies its events in order to the outcome: text is
// appended and handed to the callback, counts only grow, finish reasons set
// `finished` (and `truncated`), an in-stream error stops at once (events before
// it stay applied). Gives true when the payload carried the end marker.
Result<bool, CoreError> apply_stream_payload(WireKind wire, std::string_view payload,
                                             StreamOutcome& outcome,
                                             std::chrono::steady_clock::time_point start,
                                             const DeltaCallback& on_delta);

}  // namespace kivo::core
