// One attempt of a translation run over the chunked path: the text cut to the candidate's
// budget, one request per chunk with at most four in flight, the translated chunks shown in
// source order, and their sums.

#include <algorithm>
#include <limits>
#include <utility>

#include "kivo/desktop/runs/chunks.hpp"
#include "runs/run_attempt.hpp"

namespace kivo::desktop {
namespace {

using core::CoreError;

std::uint32_t add_tokens(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

Result<core::StreamOutcome, CoreError> make_chunked_attempt(const AppHandle& app, TranslationRun& run,
                                                            const Attempt& attempt,
                                                            const core::HttpClient& client) {
  const std::vector<TextChunk> chunks =
      split_into_chunks(run.job.text, attempt_chunk_budget(run.cjk_share, attempt.model));
  // Nothing to send is a failure like an answer without text, never an empty translation.
  if (chunks.empty()) return kivo::unexpected(CoreError::unexpected_response(std::string(core::kEmptyStreamText)));

  std::vector<core::ChatRequest> requests;
  requests.reserve(chunks.size());
  for (const auto& chunk : chunks) requests.push_back(core::build_system_prompt(run.style, run.context, chunk.text));

  const core::DeltaCallback show = on_translate_delta(app, run.route);
  const core::DeltaCallback keep_to_itself = [](std::string_view) {};
  const auto started = std::chrono::steady_clock::now();
  core::StreamBatch batch(client, run.cancel, run.call_options.limits);
  std::size_t next_to_start = 0;
  auto start_more = [&] {
    while (next_to_start < chunks.size() && batch.in_flight() < kMaxChunksInFlight) {
      core::CompletionCall call{*attempt.provider, attempt.model, attempt.key, requests[next_to_start],
                                attempt.base_url};
      batch.start(call, run.call_options.timeout, keep_to_itself);
      ++next_to_start;
    }
  };

  std::vector<std::optional<std::string>> slots(chunks.size());
  std::size_t next_to_show = 0;
  core::StreamOutcome sum;
  sum.finished = true;
  start_more();
  while (next_to_show < chunks.size()) {
    auto done = batch.next_finished();
    if (!done) return kivo::unexpected(CoreError::unexpected_response(std::string(core::kEmptyStreamText)));
    // One failed chunk fails the attempt; the batch gives up the rest as it goes.
    if (!done->result) return kivo::unexpected(std::move(done->result).error());
    core::StreamOutcome& part = *done->result;
    sum.usage.input_tokens = add_tokens(sum.usage.input_tokens, part.usage.input_tokens);
    sum.usage.output_tokens = add_tokens(sum.usage.output_tokens, part.usage.output_tokens);
    sum.usage.estimated = sum.usage.estimated || part.usage.estimated;
    sum.truncated = sum.truncated || part.truncated;
    if (!sum.first_token_ms) sum.first_token_ms = part.first_token_ms;
    slots[done->id] = std::move(part.text);

    // A chunk that came early waits until every chunk before it has been shown.
    while (next_to_show < chunks.size() && slots[next_to_show]) {
      std::string piece = chunks[next_to_show].lead + *slots[next_to_show];
      slots[next_to_show].reset();
      if (!(run.cancel && run.cancel->load())) show(piece);
      sum.text += piece;
      ++next_to_show;
    }
    start_more();
  }
  sum.total_ms = elapsed_ms(started);
  return sum;
}

}  // namespace kivo::desktop
