// The candidate loop of a translation run: each candidate's key, limit and base URL, its start
// event and streamed call, and the fall-over rules after a failure.

#include <utility>

#include "kivo/core/chunk.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/runs/translator_rules.hpp"
#include "kivo/desktop/settings/rules.hpp"
#include "kivo/platform/secrets.hpp"
#include "runs/run_attempt.hpp"
#include "runs/run_spending.hpp"

namespace kivo::desktop {
namespace {

using core::CoreError;
using core::CoreErrorKind;

const core::HttpClient& http_client(const AppHandle& app) {
  const auto& client = app.state().http_client;
  if (!client) throw FatalError("HTTP 客户端未建立");
  return *client;
}

// The candidate as it will be called, or none when it is skipped (recording why, where that
// counts).
std::optional<Attempt> prepare_attempt(const AppHandle& app, TranslationRun& run,
                                       const core::ModelRef& candidate, std::size_t position) {
  const core::BuiltinProvider* row = core::find_builtin_provider(candidate.provider_id);
  if (row == nullptr) return std::nullopt;
  auto stored = platform::read_api_key(app.desktop().secrets, row->id);
  auto key = usable_api_key(row->key_policy, stored ? *stored : std::nullopt);
  if (!key) return std::nullopt;
  if (core::trim(candidate.model).empty()) {
    run.last_error = CoreError::no_model_configured();
    return std::nullopt;
  }

  Attempt attempt{row, candidate.model, std::move(*key), std::nullopt, position};
  std::optional<std::string> notice;
  if (auto limit = check_candidate_limit(app, run, row->id)) {
    notice = std::move(limit->notice);
    if (limit->alternative != nullptr) {
      attempt.provider = limit->alternative;
      attempt.model = std::string(limit->alternative->default_model);
      attempt.key = std::move(limit->alternative_key);
    }
  }
  auto base = base_url_for(run.settings, *attempt.provider);
  if (!base) {
    run.last_error = std::move(base).error();
    return std::nullopt;
  }
  attempt.base_url = std::move(*base);
  run.provider = attempt.provider;
  set_run_provider(run, attempt.provider->id, std::move(notice));
  return attempt;
}

// Every attempt is announced just before it is made, naming what is actually tried.
void announce(const AppHandle& app, TranslationRun& run, const Attempt& attempt) {
  emit_translate_start_with_model(app, run.route, run.start_record, attempt.provider->label, attempt.model);
  run.attempted = true;
}

// One attempt over the single path. Pieces that arrive once the request is cancelled are not
// shown: the window has moved on to the newer request.
Result<core::StreamOutcome, CoreError> make_attempt(const AppHandle& app, TranslationRun& run,
                                                    const Attempt& attempt) {
  core::DeltaCallback show = on_single_request_delta(run.word_mode, app, run.route);
  core::DeltaCallback on_delta = [&show, cancel = run.cancel](std::string_view piece) {
    if (cancel && cancel->load()) return;
    show(piece);
  };
  core::CompletionCall call{*attempt.provider, attempt.model, attempt.key, run.request, attempt.base_url};
  return core::stream_chat_completion(http_client(app), call, run.call_options, on_delta);
}

bool moves_on_after(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::RateLimited:
    case CoreErrorKind::Timeout:
    case CoreErrorKind::ProviderServerError:
    case CoreErrorKind::NetworkUnreachable:
    case CoreErrorKind::ModelUnavailable:
    case CoreErrorKind::ContextTooLong:
    case CoreErrorKind::UnexpectedResponse: return true;
    default: return false;
  }
}

// After a failed attempt: the error that ends the run, or none to go on with the next
// candidate.
std::optional<CoreError> after_failure(const AppHandle& app, TranslationRun& run, CoreError error,
                                       const RunLimits& limits) {
  if (!run.probed && error.kind() == CoreErrorKind::NetworkUnreachable) {
    run.probed = true;
    if (auto local = find_local_model(http_client(app), run.settings, limits.local_probe_timeout)) {
      run.candidates.insert(run.candidates.begin() + static_cast<std::ptrdiff_t>(run.index), std::move(*local));
      run.offline_index = run.index;
      return std::nullopt;
    }
  }
  if (moves_on_after(error.kind()) && run.index < run.candidates.size()) {
    run.last_error = std::move(error);
    return std::nullopt;
  }
  return error;
}

}  // namespace

Result<void, CoreError> translate_run(const AppHandle& app, TranslationRun& run, const RunLimits& limits) {
  if (auto ready = set_up_run(app, run, limits); !ready) return ready;
  // A text beyond one request's budget goes in chunks, with every candidate of the run.
  const core::ChunkBudget budget = core::chunk_budget(run.job.text, core::context_window_for_model(run.model));
  run.chunked = !run.word_mode && budget.exceeds;
  run.cjk_share = budget.share;

  for (;;) {
    if (run.index >= run.candidates.size()) {
      return kivo::unexpected(run.last_error.value_or(CoreError::missing_api_key()));
    }
    const std::size_t position = run.index++;
    const core::ModelRef candidate = run.candidates[position];
    auto attempt = prepare_attempt(app, run, candidate, position);
    if (!attempt) continue;
    announce(app, run, *attempt);
    auto outcome = run.chunked ? make_chunked_attempt(app, run, *attempt, http_client(app))
                               : make_attempt(app, run, *attempt);
    // Once the user pressed stop, the attempt's end is not theirs any more: an answer that came
    // in meanwhile is not shown, counted or written back, and a failure tries no other candidate.
    if (run.cancel && run.cancel->load()) return kivo::unexpected(CoreError::cancelled());
    if (outcome) return finish_run(app, run, *attempt, std::move(*outcome));
    if (auto end = after_failure(app, run, std::move(outcome).error(), limits)) return kivo::unexpected(std::move(*end));
  }
}

}  // namespace kivo::desktop
