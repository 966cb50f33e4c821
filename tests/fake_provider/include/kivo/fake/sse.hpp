#pragma once
// Server-sent-event bodies in the shapes the four wire kinds' providers send,
// for scripting the fake provider.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/fake/provider.hpp"

namespace kivo::fake {

// One event: an optional "event:" line, one "data:" line per line of `data`,
// then the separator (a blank line).
std::string sse_event(std::string_view data, std::string_view event_name = {},
                      std::string_view separator = "\n\n");
// "data: [DONE]" as one event.
std::string done_event();
// A comment line providers send to keep an idle connection alive.
std::string keep_alive_comment();

// OpenAI-compatible (and Azure) chunks.
std::string openai_text_event(std::string_view text, std::string_view model = "fake-model");
std::string openai_finish_event(std::string_view reason, std::string_view model = "fake-model");
// The closing chunk with an empty choices list and the usage object.
std::string openai_usage_event(std::uint32_t prompt_tokens, std::uint32_t completion_tokens,
                               std::string_view model = "fake-model");
std::string openai_error_event(std::string_view message);

// Anthropic messages events (each with its event name).
std::string anthropic_message_start(std::uint32_t input_tokens, std::string_view model = "fake-model");
std::string anthropic_block_start();
std::string anthropic_text_event(std::string_view text);
std::string anthropic_block_stop();
std::string anthropic_message_delta(std::optional<std::string_view> stop_reason,
                                    std::uint32_t output_tokens);
std::string anthropic_message_stop();
std::string anthropic_ping();
std::string anthropic_error_event(std::string_view message);

// Gemini chunks (events separated by CR LF CR LF, as the service sends them).
std::string gemini_event(std::optional<std::string_view> text,
                         std::optional<std::string_view> finish_reason = std::nullopt,
                         std::optional<std::pair<std::uint32_t, std::uint32_t>> usage = std::nullopt);
std::string gemini_error_event(std::string_view message);
std::string gemini_blocked_event(std::string_view block_reason);

// How a scripted stream ends after its last event.
enum class StreamEnd : std::uint8_t {
  Finish,  // the body ends normally
  Hold,    // the connection stays open without further bytes
  Close,   // the connection closes without the end of the body
  Reset,   // the connection is reset
};

// A streamed answer in one wire kind's shape.
struct StreamScript {
  Wire wire = Wire::OpenAi;
  std::vector<std::string> pieces;
  Millis delay{0};  // before each piece
  // When named, each piece after the first waits for one more FakeProvider::step of this gate,
  // so a test sees every piece on its own however slow the client is.
  std::string step_gate;
  // The finish reason in the wire's own words ("stop", "length", "end_turn",
  // "max_tokens", "STOP", "SAFETY", ...); none sends no finish reason.
  std::optional<std::string> finish = std::string("stop");
  // (input, output) tokens; none sends no usage.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> usage =
      std::pair<std::uint32_t, std::uint32_t>{12, 5};
  // "[DONE]" on the OpenAI-compatible wires, message_stop on Anthropic;
  // Gemini has no end marker and ignores it.
  bool end_marker = true;
  // An error event sent after the pieces in place of the finish reason.
  std::optional<std::string> error;
  StreamEnd end = StreamEnd::Finish;
  // Pieces may carry "%NOW_NS%", replaced by the send time.
  bool stamp = false;
};

// The events of a script as body actions.
std::vector<Action> stream_actions(const StreamScript& script);
// A 200 text/event-stream reply playing the script.
Reply stream_reply(const StreamScript& script);
// The finish reason a wire uses for a normal end.
std::string normal_finish(Wire wire);

}  // namespace kivo::fake
