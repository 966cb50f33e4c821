// Sending the run events, the delta callbacks and the done event's warning.

#include <utility>

#include "kivo/desktop/runs/events.hpp"

namespace kivo::desktop {

// Turns run events into JSON messages for the pages: each emitter has its payload built and sends
// it under the event's name. Translation events go to the window named by the route's label,
// comparison events always to the compare window. The delta callbacks wrap these sends, so that a
// streaming call can report its pieces without knowing about windows. Nothing is stored here; the
// request or run id inside each payload ties it to its run.
TranslateStart clone_translate_start(const TranslateStart& record) { return record; }

void emit_translate_start(const AppHandle& app, const EventRoute& route, TranslateStart body) {
  app.events().emit_to_json(route.label, kTranslateStartEvent, translate_start_payload(route, body));
}

// Works on a copy, so the caller's record stays as it was and can be announced again with another
// provider and model.
void emit_translate_start_with_model(const AppHandle& app, const EventRoute& route,
                                     const TranslateStart& record, std::string_view provider,
                                     std::string_view model) {
  TranslateStart body = clone_translate_start(record);
  body.provider = std::string(provider);
  body.model = std::string(model);
  emit_translate_start(app, route, std::move(body));
}

void emit_translate_delta(const AppHandle& app, const EventRoute& route, std::string_view text) {
  app.events().emit_to_json(route.label, kTranslateDeltaEvent, translate_delta_payload(route, text));
}

void emit_translate_card(const AppHandle& app, const EventRoute& route, const core::WordCard& card) {
  app.events().emit_to_json(route.label, kTranslateCardEvent, translate_card_payload(route, card));
}

void emit_translate_done(const AppHandle& app, const EventRoute& route, std::string_view model,
                         const core::StreamOutcome& outcome, const DoneExtras& extras) {
  app.events().emit_to_json(route.label, kTranslateDoneEvent,
                            translate_done_payload(route, model, outcome, extras));
}

void emit_translate_error(const AppHandle& app, const EventRoute& route, TranslateErrorBody body) {
  app.events().emit_to_json(route.label, kTranslateErrorEvent, translate_error_payload(route, body));
}

void emit_compare_start(const AppHandle& app, const CompareStartEvent& event) {
  app.events().emit_to_json(kCompareLabel, kCompareStartEvent, compare_start_payload(event));
}

void emit_compare_done(const AppHandle& app, const CompareDoneEvent& event) {
  app.events().emit_to_json(kCompareLabel, kCompareDoneEvent, compare_done_payload(event));
}

void emit_compare_error(const AppHandle& app, const CompareErrorEvent& event) {
  app.events().emit_to_json(kCompareLabel, kCompareErrorEvent, compare_error_payload(event));
}

// Carries a run id but no card index: it speaks for the whole comparison, where compare_error
// concerns one column.
void emit_compare_notice(const AppHandle& app, std::uint64_t run_id, std::string_view message) {
  app.events().emit_to_json(kCompareLabel, kCompareNoticeEvent, compare_notice_payload(run_id, message));
}

core::DeltaCallback on_translate_delta(const AppHandle& app, const EventRoute& route) {
  // App and route are captured by value, so the callback stays valid after the caller's own route
  // is gone.
  return [app, route](std::string_view piece) { emit_translate_delta(app, route, piece); };
}

core::DeltaCallback on_single_request_delta(bool word_mode, const AppHandle& app,
                                            const EventRoute& route) {
  // Word mode drops the pieces, so no partial text is shown for that request. The callback is a
  // real one that does nothing, not an empty function, so it can be called as usual.
  if (word_mode) return [](std::string_view) {};
  return on_translate_delta(app, route);
}

core::DeltaCallback on_compare_delta(const AppHandle& app, std::uint64_t run_id, std::uint32_t index) {
  return [app, run_id, index](std::string_view piece) {
    app.events().emit_to_json(kCompareLabel, kCompareDeltaEvent, compare_delta_payload(run_id, index, piece));
  };
}

std::optional<std::string> translation_warning(const std::optional<std::string>& notice,
                                               bool truncated) {
  // With both present the truncation text comes first, then a full-width semicolon and the notice.
  // With neither, the result is none, which the done payload writes as null.
  if (notice && truncated) return std::string(kTruncatedWarning) + "；" + *notice;
  if (notice) return notice;
  if (truncated) return std::string(kTruncatedWarning);
  return std::nullopt;
}

}  // namespace kivo::desktop
