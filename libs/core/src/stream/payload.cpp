// Reading one stream payload by wire kind and applying its events.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kivo/core/stream.hpp"
#include "kivo/core/text.hpp"
#include "stream/payload_json.hpp"

namespace kivo::core {
namespace {

using detail::PayloadJson;
using NodeId = PayloadJson::NodeId;

// Matched against the whole trimmed payload before any JSON reading. The marker is not valid JSON,
// so without that check it would fail to parse and give no StreamDone.
constexpr std::string_view kDoneMarker = "[DONE]";

// Builds each event in place: constructing a variant from a moved temporary
// trips false uninitialised-use warnings in GCC 12.
template <typename Event, typename... Args>
void add(std::vector<StreamEvent>& out, Args&&... args) {
  out.emplace_back(std::in_place_type<Event>, Event{std::forward<Args>(args)...});
}

void add_error(std::vector<StreamEvent>& out, std::string text) {
  add<StreamError>(out, CoreError::unexpected_response(std::move(text)));
}

// A count is a non-negative integer, cut to its low 32 bits; anything else,
// or nothing at all, counts 0.
std::uint32_t count_at(const PayloadJson& doc, NodeId id) {
  // The node may be kNone, so the result of a failed lookup can be passed in directly. The cut
  // wraps instead of clamping: 4294967297 counts as 1.
  const auto v = doc.unsigned_integer(id);
  return v ? static_cast<std::uint32_t>(*v & 0xFFFFFFFFu) : 0;
}

// OpenAI-compatible and Azure chunks.
void openai_events(const PayloadJson& doc, std::vector<StreamEvent>& out) {
  const NodeId root = doc.root();
  // An error message ends the reading here, and text or usage in the same payload is dropped. An
  // error member without a string message falls through to the ordinary fields.
  if (auto message = doc.string(doc.find(root, {"error", "message"}))) {
    add_error(out, std::move(*message));
    return;
  }
  // A missing choice becomes kNone, which the later lookups pass along, so a chunk that holds
  // nothing but usage still reports its counts.
  const NodeId choice = doc.find(root, {"choices", "0"});
  TokenUsage usage;
  usage.input_tokens = count_at(doc, doc.find(root, {"usage", "prompt_tokens"}));
  usage.output_tokens = count_at(doc, doc.find(root, {"usage", "completion_tokens"}));
  // This assignment replaces the contents of out, so the finish event has to be added after it.
  out = openai_chunk_events(doc.string(doc.find(choice, {"delta", "content"})), usage);
  if (auto reason = doc.string(doc.member(choice, "finish_reason"))) {
    // A null finish_reason is not a string and adds nothing. "stop" gives a finish with truncated
    // false, "length" one with truncated true.
    add<StreamFinish>(out, *reason == "length" || *reason == "content_filter");
  }
}

TokenUsage anthropic_usage(const PayloadJson& doc, NodeId value) {
  TokenUsage usage;
  usage.input_tokens = count_at(doc, doc.find(value, {"usage", "input_tokens"}));
  usage.output_tokens = count_at(doc, doc.find(value, {"usage", "output_tokens"}));
  return usage;
}

// The top-level type decides which fields are read. A missing type, or one not named below, gives
// no events.
void anthropic_events(const PayloadJson& doc, std::vector<StreamEvent>& out) {
  const NodeId root = doc.root();
  const auto type = doc.string(doc.member(root, "type"));
  if (!type) return;
  if (*type == "error") {
    auto message = doc.string(doc.find(root, {"error", "message"}));
    // The error event is added even when the payload has no readable message, so the caller still
    // stops.
    add_error(out, message ? std::move(*message) : "流式响应中返回错误");
  } else if (*type == "message_stop") {
    add<StreamDone>(out);
  } else if (*type == "message_start") {
    const NodeId message = doc.member(root, "message");
    // The counts sit inside the message member here. The root is used when that member is absent,
    // not when it is present without usage.
    add<StreamUsage>(out, anthropic_usage(doc, message != PayloadJson::kNone ? message : root));
  } else if (*type == "message_delta") {
    // Usage comes even when both counts are 0.
    add<StreamUsage>(out, anthropic_usage(doc, root));
    if (auto reason = doc.string(doc.find(root, {"delta", "stop_reason"}))) {
      add<StreamFinish>(out, *reason == "max_tokens" || *reason == "refusal");
    }
  } else if (*type == "content_block_delta") {
    auto text = doc.string(doc.find(root, {"delta", "text"}));
    // Deltas that carry no text member, such as partial tool input, add nothing.
    if (text && !text->empty()) add<StreamText>(out, std::move(*text));
  }
}

void gemini_events(const PayloadJson& doc, std::vector<StreamEvent>& out) {
  const NodeId root = doc.root();
  if (auto message = doc.string(doc.find(root, {"error", "message"}))) {
    add_error(out, std::move(*message));
    return;
  }
  // member() accepts kNone, so a payload without promptFeedback needs no check of its own.
  if (doc.string(doc.member(doc.member(root, "promptFeedback"), "blockReason"))) {
    add_error(out, "请求被 Gemini 安全策略拦截");
    return;
  }
  const NodeId candidate = doc.find(root, {"candidates", "0"});
  TokenUsage usage;
  usage.input_tokens = count_at(doc, doc.find(root, {"usageMetadata", "promptTokenCount"}));
  usage.output_tokens = count_at(doc, doc.find(root, {"usageMetadata", "candidatesTokenCount"}));
  // The text comes from the first part of the first candidate. The assignment replaces out, so the
  // finish or error below must follow it.
  out = openai_chunk_events(doc.string(doc.find(candidate, {"content", "parts", "0", "text"})),
                            usage);
  if (auto reason = doc.string(doc.member(candidate, "finishReason"))) {
    if (*reason == "STOP") {
      add<StreamFinish>(out, false);
    } else if (*reason == "MAX_TOKENS") {
      add<StreamFinish>(out, true);
    } else if (*reason != "FINISH_REASON_UNSPECIFIED") {
      // Any other reason (safety, recitation...) stops the reply; the text
      // and usage of this payload still come first.
      add_error(out, "Gemini 中止了输出（" + *reason + "）");
    }
  }
}

void read_payload(WireKind wire, const PayloadJson& doc, std::vector<StreamEvent>& events) {
  switch (wire) {
    case WireKind::OpenAiCompatible:
    case WireKind::AzureOpenAi:
      openai_events(doc, events);
      break;
    case WireKind::Anthropic:
      anthropic_events(doc, events);
      break;
    case WireKind::Gemini:
      gemini_events(doc, events);
      break;
  }
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A start later than now would turn into a huge number in the unsigned cast, so it counts as 0.
  // Otherwise the cast rounds down: 1.9 ms gives 1.
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// Text comes before usage in the result. Empty text is dropped, so a first chunk with empty
// content does not set the first-token time, and usage is left out when both counts are 0.
std::vector<StreamEvent> openai_chunk_events(std::optional<std::string> text, TokenUsage usage) {
  std::vector<StreamEvent> events;
  if (text && !text->empty()) add<StreamText>(events, std::move(*text));
  if (usage.input_tokens != 0 || usage.output_tokens != 0) {
    add<StreamUsage>(events, TokenUsage{usage.input_tokens, usage.output_tokens, false});
  }
  return events;
}

// Follows the same rule as count_at, for a value already held as nlohmann JSON: a missing,
// negative or fractional count gives 0. The object checks come first because a lookup by key has
// no meaning on other types.
TokenUsage parse_anthropic_usage(const nlohmann::json& value) {
  auto count = [&](const char* name) -> std::uint32_t {
    if (!value.is_object()) return 0;
    const auto usage = value.find("usage");
    if (usage == value.end() || !usage->is_object()) return 0;
    const auto n = usage->find(name);
    if (n == usage->end() || !n->is_number_unsigned()) return 0;
    return static_cast<std::uint32_t>(n->get<std::uint64_t>() & 0xFFFFFFFFu);
  };
  return TokenUsage{count("input_tokens"), count("output_tokens"), false};
}

std::vector<StreamEvent> stream_payload_events(WireKind wire, std::string_view payload) {
  std::vector<StreamEvent> events;
  const std::string_view trimmed = trim(payload);
  if (trimmed == kDoneMarker) {
    add<StreamDone>(events);
    return events;
  }
  if (trimmed.empty()) return events;
  // Payloads come one after another on the same thread: keep the node storage.
  thread_local PayloadJson doc;
  // A payload that is not JSON (keep-alive words and the like) gives nothing.
  if (doc.parse(trimmed)) read_payload(wire, doc, events);
  // The events own their strings, so the nodes can go once read_payload is done. Storage is freed
  // when its capacity is above 4096 nodes; below that it stays for the next payload.
  doc.shrink(4096);
  return events;
}

// Returns true once a StreamDone is seen, false to go on. On an error event it returns at once,
// but text applied earlier from the same payload stays in outcome and has already been passed to
// on_delta.
Result<bool, CoreError> apply_stream_payload(WireKind wire, std::string_view payload,
                                             StreamOutcome& outcome,
                                             std::chrono::steady_clock::time_point start,
                                             const DeltaCallback& on_delta) {
  bool ended = false;
  for (StreamEvent& event : stream_payload_events(wire, payload)) {
    if (auto* text = std::get_if<StreamText>(&event)) {
      // Taken before the callback runs, so time spent in on_delta is not counted.
      if (!outcome.first_token_ms) outcome.first_token_ms = elapsed_ms(start);
      outcome.text += text->text;
      if (on_delta) on_delta(text->text);
    } else if (auto* usage = std::get_if<StreamUsage>(&event)) {
      // Counts are merged by maximum, not added, because a stream may report running totals or
      // leave one at 0. After 25 in and 1 out, then 0 in and 15 out, the outcome holds 25 and 15.
      outcome.usage.input_tokens = std::max(outcome.usage.input_tokens, usage->usage.input_tokens);
      outcome.usage.output_tokens =
          std::max(outcome.usage.output_tokens, usage->usage.output_tokens);
      // One exact report clears the flag for good; nothing in this loop sets it again.
      if (!usage->usage.estimated) outcome.usage.estimated = false;
    } else if (std::holds_alternative<StreamDone>(event)) {
      ended = true;
    } else if (auto* finish = std::get_if<StreamFinish>(&event)) {
      outcome.finished = true;
      // A later finish cannot clear an earlier truncation. A finish does not end the stream
      // either, since usage may still follow it.
      outcome.truncated = outcome.truncated || finish->truncated;
    } else if (auto* error = std::get_if<StreamError>(&event)) {
      return kivo::unexpected(std::move(error->error));
    }
  }
  return ended;
}

}  // namespace kivo::core
