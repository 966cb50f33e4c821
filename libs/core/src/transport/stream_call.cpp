// One streamed chat call from request to outcome.

#include "kivo/core/transport.hpp"
#include "transfer.hpp"

namespace kivo::core {

namespace {

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

Result<StreamOutcome, CoreError> stream_chat_completion(const HttpClient& client,
                                                        const CompletionCall& call,
                                                        const CallOptions& options,
                                                        const DeltaCallback& on_delta) {
  const std::string base_url =
      call.base_url ? *call.base_url : std::string(call.provider.default_base_url);
  auto spec = build_chat_request(call.provider, base_url, call.model, call.api_key, call.request);
  if (!spec) return unexpected(std::move(spec).error());

  const auto start = Clock::now();
  const TransportLimits& limits = options.limits;
  auto response = send_http_request(client, *spec, options.timeout, options.cancel, limits);
  if (!response) return unexpected(std::move(response).error());

  if (!response->success()) {
    const auto delay = retry_after_seconds(response->headers());
    const std::string body = read_error_body(*response, limits);
    return unexpected(classify_http_error(response->status(), body, delay));
  }

  const WireKind wire = call.provider.wire;
  StreamOutcome outcome;
  SseBuffer buffer;
  bool ended = false;
  bool over_limit = false;
  auto apply_all = [&](const std::vector<std::string>& payloads) -> std::optional<CoreError> {
    for (const auto& payload : payloads) {
      auto r = apply_stream_payload(wire, payload, outcome, start, on_delta);
      if (!r) return std::move(r).error();
      if (*r) ended = true;
    }
    return std::nullopt;
  };

  while (!ended) {
    auto chunk = response->next_chunk(limits.idle, options.cancel.get(), limits.cancel_poll);
    if (!chunk) return unexpected(std::move(chunk).error());
    if (!*chunk) break;  // the body ended
    auto payloads = drain_sse_events(buffer, **chunk);
    if (!payloads) return unexpected(std::move(payloads).error());
    if (auto error = apply_all(*payloads)) return unexpected(std::move(*error));
    if (outcome.text.size() >= limits.max_stream_text) {
      // A reply this long is runaway output, or a peer that would exhaust
      // memory: keep what came and report it as cut short.
      over_limit = true;
      break;
    }
  }
  // Release the connection now: after the end marker a provider may keep the
  // body open. When the end of the body has already arrived the connection
  // stays in the pool for the next call.
  response->settle();
  response->abort();

  if (!over_limit) {
    if (auto error = apply_all(flush_sse_buffer(buffer))) return unexpected(std::move(*error));
  }
  outcome.total_ms = elapsed_ms(start);
  if (over_limit || (!ended && !outcome.finished)) outcome.truncated = true;
  if (outcome.text.empty()) {
    return unexpected(CoreError::unexpected_response(std::string(kEmptyStreamText)));
  }
  const std::string sent = call.request.system_prompt + "\n" + call.request.user_text;
  outcome.usage = fill_missing_usage(outcome.usage, sent, outcome.text);
  return outcome;
}

}  // namespace kivo::core
