// The end of a successful attempt: cost, usage row, the in-place replacement, the word card,
// the history row and "translate://done".

#include <utility>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/history/writes.hpp"
#include "kivo/desktop/runs/translator_rules.hpp"
#include "kivo/platform/replace.hpp"
#include "runs/run_attempt.hpp"

namespace kivo::desktop {
namespace {

std::optional<double> cost_of(const Attempt& attempt, const core::TokenUsage& usage) {
  auto price = core::lookup_price(attempt.provider->id, attempt.model);
  if (!price) return std::nullopt;
  return core::call_cost_usd(*price, usage.input_tokens, usage.output_tokens);
}

bool writes_back(const TranslationJob& job) {
  return job.mode == TranslationMode::SilentReplace &&
         (job.origin == TextOrigin::SelectedText || job.origin == TextOrigin::FocusedValue);
}

// Shows the word-mode answer (the card, or the raw reply when it is no card) and gives the
// text the history keeps for it.
std::string show_word_answer(const AppHandle& app, const TranslationRun& run, const std::string& reply) {
  auto card = parse_word_card(reply);
  if (!card) {
    emit_translate_delta(app, run.route, reply);
    return reply;
  }
  emit_translate_card(app, run.route, *card);
  return card->senses.empty() ? card->word : card->senses.front().definition;
}

}  // namespace

Result<void, core::CoreError> finish_run(const AppHandle& app, TranslationRun& run,
                                         const Attempt& attempt, core::StreamOutcome outcome) {
  AppState& state = app.state();
  const std::optional<double> cost = cost_of(attempt, outcome.usage);
  record_usage(state.store, attempt.provider->id, attempt.model, outcome.usage, cost);

  bool replaced = false, pasted_unchecked = false;
  if (writes_back(run.job)) {
    // Only a whole answer is written over the user's text.
    if (outcome.truncated) return kivo::unexpected(core::CoreError::output_truncated());
    // Stop means nothing is written into the user's field, however late it was pressed.
    if (run.cancel && run.cancel->load()) return kivo::unexpected(core::CoreError::cancelled());
    auto written = platform::replace_selection(app.desktop().desktop(), run.source_app_pid,
                                               run.job.origin, run.job.text, outcome.text);
    if (!written) return kivo::unexpected(std::move(written).error());
    replaced = *written == platform::ReplaceSeen::Replaced;
    pasted_unchecked = !replaced;
  }

  std::string translated = run.word_mode ? show_word_answer(app, run, outcome.text) : outcome.text;

  if (!outcome.truncated) {
    NewHistoryRecord record{run.job.text,
                            std::move(translated),
                            run.source_lang,
                            run.target_name,
                            std::string(attempt.provider->id),
                            attempt.model,
                            run.settings.style_id,
                            std::string(translation_mode_name(run.job.mode)),
                            outcome.usage.input_tokens,
                            outcome.usage.output_tokens,
                            outcome.usage.estimated,
                            cost};
    auto switches = [&state] {
      auto live = expect_settings_lock(state.settings);
      return HistorySwitches{live->history_enabled, live->privacy_mode};
    };
    record_history(state.store, switches, app.desktop().accessibility, std::move(record));
  }

  DoneExtras extras{cost, translation_warning(run.notice, outcome.truncated), replaced,
                    run.offline_index == attempt.position, pasted_unchecked};
  emit_translate_done(app, run.route, attempt.model, outcome, extras);
  run.finished = true;
  return {};
}

}  // namespace kivo::desktop
