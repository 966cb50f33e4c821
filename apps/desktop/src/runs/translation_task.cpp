// The translation task: runs one request's translation and makes sure it ends with exactly
// one final event, whatever stops it.

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/runs/translator_rules.hpp"

namespace kivo::desktop {

void translation_task(TranslationTask task, const RunLimits& limits) {
  const AppHandle app = task.app;
  TranslationRun run = new_translation_run(task);
  TranslateErrorBody failure;
  try {
    auto result = translate_run(app, run, limits);
    if (result) return;
    const core::CoreError& error = result.error();
    failure = TranslateErrorBody{error.display(), remedy_actions(error.kind()), run.job.text,
                                 std::nullopt, false};
  } catch (const std::exception& e) {
    // A broken invariant below (a failing library, a missing client): the work ends here, and
    // the window still hears that its request is over.
    std::fprintf(stderr, "kivo: %s\n", e.what());
    if (run.finished) return;
    failure = TranslateErrorBody{e.what(), {}, run.job.text, std::nullopt, false};
  }
  emit_translate_error(app, run.route, std::move(failure));
}

ModelRuns::ModelRuns(RunLimits limits, CompareRunner compare)
    : limits_(limits), compare_(std::move(compare)) {}

void ModelRuns::translation_task(TranslationTask task) {
  desktop::translation_task(std::move(task), limits_);
}

void ModelRuns::compare_run(const AppHandle& app, std::string text, CancelFlag cancel,
                            std::uint64_t run_id) {
  if (!compare_) throw std::runtime_error("对比运行尚未接入");
  compare_(app, std::move(text), std::move(cancel), run_id);
}

}  // namespace kivo::desktop
