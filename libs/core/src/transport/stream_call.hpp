#pragma once
// The reading of one streamed chat call, step by step, so that one caller can
// drive several calls in one multi. Internal to the transport.

#include <memory>
#include <optional>
#include <string>

#include "kivo/core/stream.hpp"
#include "kivo/core/transport.hpp"
#include "transfer.hpp"

namespace kivo::core {

struct StreamBatch::Call {
  CallId id = 0;
  WireKind wire = WireKind::OpenAiCompatible;
  std::string sent;  // system prompt and user text, for estimated counts
  DeltaCallback on_delta;
  std::unique_ptr<HttpResponse::Transfer> transfer;
  const TransportLimits* limits = nullptr;
  std::chrono::nanoseconds send_timeout{};

  enum class Phase { Sending, ErrorBody, Streaming };
  Phase phase = Phase::Sending;
  Clock::time_point start;
  Clock::time_point deadline;  // of the phase's current wait

  // A reply that is not 2xx.
  std::optional<std::chrono::seconds> retry_after;
  std::string error_body;

  StreamOutcome outcome;
  SseBuffer buffer;
  bool ended = false;       // the provider's end marker came
  bool over_limit = false;  // the text passed its size limit

  // Takes in what has arrived; the call's result once it is over.
  std::optional<Result<StreamOutcome, CoreError>> step();
  // The call's result when its deadline has passed first.
  Result<StreamOutcome, CoreError> expire();

 private:
  Result<StreamOutcome, CoreError> classified();
  Result<StreamOutcome, CoreError> settle();
  std::optional<CoreError> apply_all(const std::vector<std::string>& payloads);
};

}  // namespace kivo::core
