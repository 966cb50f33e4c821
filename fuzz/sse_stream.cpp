// A streamed reply body through the receive buffer and the payload reader of each wire kind:
// no crash; the same events whether the body arrives whole, byte by byte or in random pieces;
// the outcome holds exactly the text handed out, and its counts never shrink.

#include <chrono>

#include "fuzz_check.hpp"
#include "kivo/core/stream.hpp"

namespace {

namespace core = kivo::core;

struct Drained {
  std::vector<std::string> events;
  std::vector<std::string> flushed;
  bool failed = false;
  bool operator==(const Drained&) const = default;
};

// Feeds `body` in pieces of the lengths `next_length` gives, then flushes what is left.
template <typename NextLength>
Drained feed(std::string_view body, NextLength next_length) {
  core::SseBuffer buffer;
  Drained out;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t length = std::min(next_length(), body.size() - at);
    auto events = core::drain_sse_events(buffer, body.substr(at, length));
    at += length;
    if (!events.ok()) {
      out.failed = true;
      return out;
    }
    out.events.insert(out.events.end(), events->begin(), events->end());
    KIVO_FUZZ_CHECK(buffer.size() <= core::kMaxSseEventBytes);
  }
  out.flushed = core::flush_sse_buffer(buffer);
  KIVO_FUZZ_CHECK(buffer.empty());
  return out;
}

void read_payloads(core::WireKind wire, const std::vector<std::string>& payloads) {
  core::StreamOutcome outcome;
  std::string handed_out;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& payload : payloads) {
    for (const core::StreamEvent& event : core::stream_payload_events(wire, payload)) {
      if (const auto* text = std::get_if<core::StreamText>(&event)) {
        KIVO_FUZZ_CHECK(!text->text.empty());
      }
    }
    const core::TokenUsage before = outcome.usage;
    auto applied = core::apply_stream_payload(
        wire, payload, outcome, start, [&](std::string_view piece) { handed_out += piece; });
    KIVO_FUZZ_CHECK(outcome.text == handed_out);
    KIVO_FUZZ_CHECK(outcome.usage.input_tokens >= before.input_tokens);
    KIVO_FUZZ_CHECK(outcome.usage.output_tokens >= before.output_tokens);
    if (!applied.ok() || *applied) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = kivo::fuzz::as_text(data, size);

  const Drained whole = feed(body, [&] { return body.size(); });
  KIVO_FUZZ_CHECK(feed(body, [] { return std::size_t{1}; }) == whole);
  // Piece lengths drawn from the input itself, so that every input tries its own cuts.
  std::uint64_t seed = 1469598103934665603ull;
  for (char c : body) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  for (int round = 0; round < 4; ++round) {
    const Drained pieces = feed(body, [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return std::size_t{1} + (seed >> 33) % 64;
    });
    KIVO_FUZZ_CHECK(pieces == whole);
  }

  std::vector<std::string> payloads = whole.events;
  payloads.insert(payloads.end(), whole.flushed.begin(), whole.flushed.end());
  for (auto wire : {core::WireKind::OpenAiCompatible, core::WireKind::Anthropic,
                    core::WireKind::Gemini, core::WireKind::AzureOpenAi}) {
    read_payloads(wire, payloads);
  }
  // One event's data on its own, as a server that sends no framing at all would give it.
  if (auto single = core::sse_event_data(body)) {
    for (auto wire : {core::WireKind::OpenAiCompatible, core::WireKind::Anthropic,
                      core::WireKind::Gemini, core::WireKind::AzureOpenAi}) {
      read_payloads(wire, {*single});
    }
  }
  return 0;
}
