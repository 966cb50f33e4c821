// One streamed chat call from request to outcome: send, classify a refused
// reply, read the event stream, settle.

#include "stream_call.hpp"

#include "kivo/core/text.hpp"

namespace kivo::core {

namespace {

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

std::optional<CoreError> StreamBatch::Call::apply_all(const std::vector<std::string>& payloads) {
  for (const auto& payload : payloads) {
    auto r = apply_stream_payload(wire, payload, outcome, start, on_delta);
    if (!r) return std::move(r).error();
    if (*r) ended = true;
  }
  return std::nullopt;
}

Result<StreamOutcome, CoreError> StreamBatch::Call::classified() {
  return unexpected(classify_http_error(transfer->status, utf8_lossy(error_body), retry_after));
}

std::optional<Result<StreamOutcome, CoreError>> StreamBatch::Call::step() {
  HttpResponse::Transfer& t = *transfer;
  if (phase == Phase::Sending) {
    if (!t.headers_done) {
      if (t.finished) return unexpected(no_reply_error(t));
      return std::nullopt;
    }
    if (t.status < 200 || t.status > 299) {
      phase = Phase::ErrorBody;
      retry_after = retry_after_seconds(t.headers);
      deadline = deadline_after(limits->error_body);
    } else {
      phase = Phase::Streaming;
      deadline = deadline_after(limits->idle);
    }
  }

  if (phase == Phase::ErrorBody) {
    while (!t.chunks.empty()) {
      error_body += t.chunks.front();
      t.chunks.pop_front();
      if (error_body.size() >= limits->max_error_body) {
        error_body.resize(limits->max_error_body);
        t.abort();
        return classified();
      }
    }
    if (!t.finished) return std::nullopt;
    // A body that broke off tells nothing reliable.
    if (t.result != CURLE_OK || !t.failure.empty()) error_body.clear();
    return classified();
  }

  while (!t.chunks.empty() && !ended) {
    const std::string chunk = std::move(t.chunks.front());
    t.chunks.pop_front();
    deadline = deadline_after(limits->idle);
    auto payloads = drain_sse_events(buffer, chunk);
    if (!payloads) {
      t.abort();
      return unexpected(std::move(payloads).error());
    }
    if (auto error = apply_all(*payloads)) {
      t.abort();
      return unexpected(std::move(*error));
    }
    if (outcome.text.size() >= limits->max_stream_text) {
      // A reply this long is runaway output, or a peer that would exhaust
      // memory: keep what came and report it as cut short.
      over_limit = true;
      break;
    }
  }
  if (ended || over_limit) {
    // After the end marker a provider may keep the body open: take in what
    // has already arrived, then let the transfer go. When the end of the body
    // has come the connection stays in the pool for the next call.
    if (!t.finished) HttpResponse::Transfer::pump(t.multi);
    t.abort();
    return settle();
  }
  if (!t.finished || !t.chunks.empty()) return std::nullopt;
  if (t.result != CURLE_OK || !t.failure.empty()) {
    return unexpected(CoreError::network_unreachable(t.failure_text()));
  }
  return settle();  // the body ended
}

Result<StreamOutcome, CoreError> StreamBatch::Call::expire() {
  transfer->abort();
  switch (phase) {
    case Phase::Sending: return unexpected(CoreError::timeout(send_timeout));
    case Phase::ErrorBody:
      error_body.clear();
      return classified();
    case Phase::Streaming: break;
  }
  return unexpected(CoreError::timeout(limits->idle));
}

Result<StreamOutcome, CoreError> StreamBatch::Call::settle() {
  if (!over_limit) {
    if (auto error = apply_all(flush_sse_buffer(buffer))) return unexpected(std::move(*error));
  }
  outcome.total_ms = elapsed_ms(start);
  if (over_limit || (!ended && !outcome.finished)) outcome.truncated = true;
  // Nothing but white space is no translation either: written over a selection it would delete
  // the user's text and call that a replacement.
  if (trim(outcome.text).empty()) {
    return unexpected(CoreError::unexpected_response(std::string(kEmptyStreamText)));
  }
  outcome.usage = fill_missing_usage(outcome.usage, sent, outcome.text);
  return std::move(outcome);
}

Result<StreamOutcome, CoreError> stream_chat_completion(const HttpClient& client,
                                                        const CompletionCall& call,
                                                        const CallOptions& options,
                                                        const DeltaCallback& on_delta) {
  // One call is a batch of one: the same reading, the same limits.
  StreamBatch batch(client, options.cancel, options.limits);
  batch.start(call, options.timeout, on_delta);
  auto finished = batch.next_finished();
  if (!finished) return unexpected(CoreError::network_unreachable("the call was lost"));
  return std::move(finished->result);
}

}  // namespace kivo::core
