// Starting a translation: the request of its window, and the hand-over to the task pool whose
// task always ends the request with one final event, even when the run fails unexpectedly.

#include <cstdio>
#include <exception>
#include <utility>

#include "kivo/core/error.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/triggers.hpp"

namespace kivo::desktop {
namespace {

// Every mode but Compose reports to the panel, SilentReplace and Ocr included. The label both keys
// the request registry and routes events, and new_translation_run makes the same choice for the
// run's own route, so the two must change together.
std::string_view label_for(TranslationMode mode) {
  return mode == TranslationMode::Compose ? kComposeLabel : kPanelLabel;
}

// Runs the translation on a worker. A run that fails outside its own handling (a broken
// invariant, an exception from a library) still ends its request: the error event carries the
// failure's text, the source and no actions.
void hand_over(const AppHandle& app, TranslationTask task) {
  // The closure owns copies of the handle and the task, because the caller may return before a
  // worker picks it up; it is mutable so that the task can be moved out again.
  app.pool().spawn([app, task = std::move(task)]() mutable {
    // Route and source are taken before the task is moved into translation_task; the handler below
    // needs both when the task's own job is already gone.
    EventRoute route{label_for(task.job.mode), task.request_id, task.job.back};
    std::string source = task.job.text;
    try {
      app.runs().translation_task(std::move(task));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kivo: %s\n", e.what());
      emit_translate_error(app, route, TranslateErrorBody{e.what(), {}, std::move(source), std::nullopt, false});
    }
  });
}

// Missing, empty and whitespace-only values count alike.
bool is_blank(const std::optional<std::string>& value) {
  return !value || core::trim(*value).empty();
}

}  // namespace

// Uses the id and cancel flag it is given instead of registering a request; registering here would
// cancel the panel's current one.
void selection_translation_task(const AppHandle& app, SelectionGrab grab, CancelFlag cancel,
                                std::uint64_t request_id, bool replace) {
  TranslationJob job = new_translation_job(grab.text, replace ? TranslationMode::SilentReplace
                                                              : TranslationMode::Selection);
  // finish_run writes back only for a SilentReplace job whose origin is SelectedText or
  // FocusedValue, so Elsewhere rules out a write for a plain selection a second time.
  job.origin = replace ? grab.origin : TextOrigin::Elsewhere;
  hand_over(app, TranslationTask{app, std::move(job), std::move(grab.source_app_pid), std::move(cancel),
                                 request_id});
}

void start_translation(const AppHandle& app, TranslationJob job,
                       std::optional<std::string> source_app_pid) {
  // Cancels the same window's previous request and no other: a new compose job stops the older
  // compose run but leaves the panel's alone.
  RequestTicket ticket = app.state().requests.register_request(label_for(job.mode));
  hand_over(app, TranslationTask{app, std::move(job), std::move(source_app_pid), std::move(ticket.cancel),
                                 ticket.request_id});
}

// Text and mode are checked before anything is registered, so a refused call leaves the running
// translation untouched. Success means only that the job was handed over; later failures arrive as
// events.
Result<void, std::string> start_retranslation(const AppHandle& app, std::string_view text,
                                              std::optional<std::string> provider_id,
                                              std::optional<std::string> model,
                                              std::optional<std::string> style_id,
                                              std::optional<std::string> mode) {
  std::string_view trimmed = core::trim(text);
  if (trimmed.empty()) return unexpected(std::string(kNothingToTranslate));
  TranslationMode chosen = TranslationMode::Selection;
  // A missing or blank mode ends up as Selection. " ocr " is trimmed and accepted, while "compose"
  // is refused with an error.
  std::string_view asked = mode ? core::trim(*mode) : std::string_view{};
  if (asked == "ocr") {
    chosen = TranslationMode::Ocr;
  } else if (!asked.empty() && asked != "selection") {
    return unexpected(core::core_error_display(core::CoreError::unexpected_response(
        "重译不支持的模式：" + std::string(asked) + "（只支持 selection 与 ocr）")));
  }
  TranslationJob job = new_translation_job(trimmed, chosen);
  job.provider_id = std::move(provider_id);
  job.model = std::move(model);
  job.style_id = std::move(style_id);
  start_translation(app, std::move(job));
  return {};
}

Result<void, std::string> start_compose_translation(
    const AppHandle& app, std::string_view text, std::optional<std::string> source_lang,
    std::optional<std::string> target_lang, std::optional<std::string> provider_id,
    std::optional<std::string> model, std::optional<std::string> style_id) {
  std::string_view trimmed = core::trim(text);
  if (trimmed.empty()) return unexpected(std::string(kNothingToTranslate));
  TranslationJob job = new_translation_job(trimmed, TranslationMode::Compose);
  // Blank choices become none because later steps fall back to the settings with value_or, which
  // replaces only a missing value; an empty provider id would otherwise be looked up as it is.
  // Other values pass untrimmed.
  auto keep = [](std::optional<std::string>& value) {
    return is_blank(value) ? std::nullopt : std::move(value);
  };
  job.source_lang = keep(source_lang);
  job.target_lang = keep(target_lang);
  job.provider_id = keep(provider_id);
  job.model = keep(model);
  job.style_id = keep(style_id);
  start_translation(app, std::move(job));
  return {};
}

}  // namespace kivo::desktop
