#pragma once
// The translation run: one request from the settings snapshot to its final event. The task
// (`translation_task`) builds the run of a handed-over job, runs it and, when it fails, tells
// the window why ("translate://error" with the remedies of the error's kind). A run that
// succeeds has sent "translate://done" itself. Whatever happens (a failed set-up, a cancel,
// an exception from below), the request ends with exactly one of the two.
//
// The run, in order: set-up (a private copy of the settings, the requested provider and its
// key, the model, the languages with the per-application target, the style, the glossary
// block, word mode, the prompt and the candidate models), then the candidate loop (each
// candidate's key, monthly limit and base URL, its start event, the streamed call, the
// fall-over rules with the one search for a local model server), then the finishing of the
// answer (cost, usage row, the in-place replacement, the word card, the history row, done).
//
// Threads: a run blocks the pool worker it runs on for as long as its provider answers. It
// takes the settings, store and glossaries locks one at a time for short sections, never
// across a network wait. Cancellation reaches it through the request's shared flag, which
// its streamed calls watch.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/limits.hpp"
#include "kivo/core/prompt.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/job.hpp"
#include "kivo/desktop/settings/apply.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// The waits of a run. Production keeps the defaults; tests shorten them.
struct RunLimits {
  // Sending a request up to its reply's headers.
  std::chrono::nanoseconds send_timeout{std::chrono::seconds(8)};
  // Each local server's model list during the search after a network failure.
  std::chrono::nanoseconds local_probe_timeout{std::chrono::seconds(5)};
  core::TransportLimits transport{};
};

// This month's spending per provider id, read once per run when a limit needs it.
struct MonthSpend {
  bool read = false;                    // the store was asked (whatever it answered)
  std::optional<std::map<std::string, double>> by_provider;  // none: no store or a failed query
};

// The working state of one run.
struct TranslationRun {
  // From the task.
  EventRoute route;
  TranslationJob job;
  std::optional<std::string> source_app_pid;
  CancelFlag cancel;

  // Set-up.
  Settings settings;                              // the run's private copy
  const core::BuiltinProvider* provider = nullptr;  // the provider in use
  std::string provider_id;
  std::optional<std::string> notice;  // the monthly-limit notice of the candidate being tried
  std::string model;
  std::optional<std::string> source_lang;
  std::string target_lang;
  std::string target_name;
  std::optional<std::string> source_name;
  bool per_app = false;
  std::optional<std::string> app_name;
  core::StylePreset style;
  std::optional<std::string> glossary;
  core::PromptContext context;
  bool word_mode = false;
  core::ChatRequest request;
  std::vector<core::ModelRef> candidates;
  core::CallOptions call_options;
  TranslateStart start_record;

  // Execution.
  bool chunked = false;    // the text exceeds one request's budget (decided once)
  double cjk_share = 0.0;  // of the job's whole text, for each chunked attempt's budget
  std::size_t index = 0;
  bool attempted = false;
  bool probed = false;
  std::optional<core::CoreError> last_error;
  std::optional<std::size_t> offline_index;
  MonthSpend spend;

  // The request has had its final event.
  bool finished = false;
};

// The run of a handed-over task before its set-up: route ("compose" for a compose job, else
// "panel"), job, source pid and cancel flag.
TranslationRun new_translation_run(TranslationTask& task);

// Runs the task's translation to its final event. Any thread; blocks until the run ends.
void translation_task(TranslationTask task, const RunLimits& limits = {});

// The run itself: success means it has sent "translate://done"; an error is for the task to
// report.
Result<void, core::CoreError> translate_run(const AppHandle& app, TranslationRun& run,
                                            const RunLimits& limits);

// Set-up (settings, provider and key, model, languages, style, glossary, word mode, prompt,
// candidates); it sends nothing.
Result<void, core::CoreError> set_up_run(const AppHandle& app, TranslationRun& run,
                                         const RunLimits& limits);

// Makes `provider_id` (a catalogue id) the provider in use with its notice.
void set_run_provider(TranslationRun& run, std::string_view provider_id,
                      std::optional<std::string> notice);

// The live settings under their lock; a poisoned lock ends the program ("设置锁不应中毒").
PoisonableMutex<Settings>::Guard expect_settings_lock(SettingsState& state);

// The first local server (catalogue order) that lists a model, with its first model; each
// server's list is asked for within `timeout`. Never fails; does not watch a cancel flag.
std::optional<core::ModelRef> find_local_model(const core::HttpClient& client,
                                               const Settings& settings,
                                               std::chrono::nanoseconds timeout);

// "读取 keyring 失败：{}": the detail of the error of a key that cannot be read.
std::string keyring_read_failure(std::string_view detail);

// The runs of the program: translations through translation_task; the comparison through the
// runner given (the comparison run is not part of this file).
class ModelRuns final : public RunEntries {
 public:
  using CompareRunner =
      std::function<void(const AppHandle&, std::string, CancelFlag, std::uint64_t)>;
  explicit ModelRuns(RunLimits limits = {}, CompareRunner compare = nullptr);

  void translation_task(TranslationTask task) override;
  // Without a runner it fails, and the compare action reports the failure as a notice.
  void compare_run(const AppHandle& app, std::string text, CancelFlag cancel,
                   std::uint64_t run_id) override;

 private:
  RunLimits limits_;
  CompareRunner compare_;
};

}  // namespace kivo::desktop
