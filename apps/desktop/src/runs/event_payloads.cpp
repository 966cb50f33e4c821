// The run events' payloads as compact JSON, keys in the order the pages rely on.

#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/settings/write.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {
namespace {

// Builds the JSON text of each run event and returns it as a string, without sending anything.
// Translation payloads open with the shared head written here, request id and back flag, while
// comparison payloads open with the run id and, where one column is meant, its index. Each builder
// then adds its own keys and closes the object through finish. Optional values are mostly written
// as null rather than left out, so a page finds the key either way.
json::Writer route_head(const EventRoute& route) {
  json::Writer w;
  w.begin_object();
  w.key("requestId").u64(route.request_id);
  w.key("back").boolean(route.back);
  return w;
}

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

// The key is fixed because both done payloads use the same one. Null means that no first token
// time was recorded, which differs from a time of 0.
void optional_ms(json::Writer& w, const std::optional<std::uint64_t>& ms) {
  w.key("firstTokenMs");
  if (ms) {
    w.u64(*ms);
  } else {
    w.null();
  }
}

// Closes the outermost object only, so a builder must have ended its inner arrays and objects
// before. The writer's text is taken out, so nothing may be added afterwards.
std::string finish(json::Writer& w) {
  w.end_object();
  return w.take();
}

}  // namespace

// These strings are what the pages receive, so renaming an enumerator is harmless but changing a
// string is not. A new action needs its own case here, or it would be sent as a retry.
std::string_view error_action_name(ErrorAction action) {
  switch (action) {
    case ErrorAction::Retry: return "retry";
    case ErrorAction::SwitchModel: return "switch_model";
    case ErrorAction::OpenModelSettings: return "open_model_settings";
    case ErrorAction::CheckNetwork: return "check_network";
    case ErrorAction::UseLocalModel: return "use_local_model";
  }
  // Reached only by a value outside the cases above.
  return "retry";
}

std::string translate_start_payload(const EventRoute& route, const TranslateStart& body) {
  json::Writer w = route_head(route);
  w.key("text").string(body.text);
  w.key("provider").string(body.provider);
  w.key("model").string(body.model);
  w.key("targetLang").string(body.target_lang);
  w.key("wordMode").boolean(body.word_mode);
  w.key("mode").string(translation_mode_name(body.mode));
  return finish(w);
}

// Holds just the new piece, not the text so far; the page has to append the pieces in the order
// they arrive.
std::string translate_delta_payload(const EventRoute& route, std::string_view text) {
  json::Writer w = route_head(route);
  w.key("text").string(text);
  return finish(w);
}

// Lists without entries are written as empty arrays, so the page can loop over senses, forms and
// examples without checking for them. Only the phonetic can be null.
std::string translate_card_payload(const EventRoute& route, const core::WordCard& card) {
  json::Writer w = route_head(route);
  w.key("word").string(card.word);
  optional_text(w, "phonetic", card.phonetic);
  w.key("senses").begin_array();
  for (const auto& sense : card.senses) {
    w.begin_object();
    w.key("partOfSpeech").string(sense.part_of_speech);
    w.key("definition").string(sense.definition);
    w.end_object();
  }
  w.end_array();
  w.key("forms").begin_array();
  for (const auto& form : card.forms) w.string(form);
  w.end_array();
  w.key("examples").begin_array();
  for (const auto& example : card.examples) {
    w.begin_object();
    w.key("source").string(example.source);
    w.key("target").string(example.target);
    w.end_object();
  }
  w.end_array();
  return finish(w);
}

std::string translate_done_payload(const EventRoute& route, std::string_view model,
                                   const core::StreamOutcome& outcome, const DoneExtras& extras) {
  json::Writer w = route_head(route);
  optional_text(w, "warning", extras.warning);
  w.key("model").string(model);
  w.key("inputTokens").u64(outcome.usage.input_tokens);
  w.key("outputTokens").u64(outcome.usage.output_tokens);
  w.key("estimated").boolean(outcome.usage.estimated);
  write_cost_usd(w, extras.cost_usd);
  optional_ms(w, outcome.first_token_ms);
  w.key("totalMs").u64(outcome.total_ms);
  w.key("replaced").boolean(extras.replaced);
  // The one key that is left out when false, so a reader must take its absence as false.
  if (extras.pasted_unchecked) w.key("pastedUnchecked").boolean(true);
  w.key("offline").boolean(extras.offline);
  return finish(w);
}

std::string translate_error_payload(const EventRoute& route, const TranslateErrorBody& body) {
  json::Writer w = route_head(route);
  w.key("message").string(body.message);
  w.key("actions").begin_array();
  // Actions keep the order given in the body, and an empty list still yields an empty array.
  for (ErrorAction action : body.actions) w.string(error_action_name(action));
  w.end_array();
  w.key("needsPermission").boolean(body.needs_permission);
  optional_text(w, "permission", body.permission);
  optional_text(w, "source", body.source);
  return finish(w);
}

// Describes the whole comparison at once: each card's index is the number that later delta, done
// and error payloads carry to find it. The provider id and the display name are sent as separate
// keys.
std::string compare_start_payload(const CompareStartEvent& event) {
  json::Writer w;
  w.begin_object();
  w.key("runId").u64(event.run_id);
  w.key("text").string(event.text);
  w.key("targetLang").string(event.target_lang);
  w.key("cards").begin_array();
  for (const auto& card : event.cards) {
    w.begin_object();
    w.key("index").u64(card.index);
    w.key("providerId").string(card.provider_id);
    w.key("provider").string(card.provider);
    w.key("model").string(card.model);
    w.end_object();
  }
  w.end_array();
  return finish(w);
}

// Columns stream at the same time, so their pieces arrive interleaved; run id and index together
// tell which card a piece belongs to.
std::string compare_delta_payload(std::uint64_t run_id, std::uint32_t index, std::string_view text) {
  json::Writer w;
  w.begin_object();
  w.key("runId").u64(run_id);
  w.key("index").u64(index);
  w.key("text").string(text);
  return finish(w);
}

std::string compare_done_payload(const CompareDoneEvent& event) {
  json::Writer w;
  w.begin_object();
  w.key("runId").u64(event.run_id);
  w.key("index").u64(event.index);
  w.key("model").string(event.model);
  w.key("totalMs").u64(event.total_ms);
  optional_ms(w, event.first_token_ms);
  w.key("inputTokens").u64(event.input_tokens);
  w.key("outputTokens").u64(event.output_tokens);
  w.key("estimated").boolean(event.estimated);
  write_cost_usd(w, event.cost_usd);
  // Sent as a plain flag, where the translation's done payload carries a ready warning text
  // instead.
  w.key("truncated").boolean(event.truncated);
  return finish(w);
}

std::string compare_error_payload(const CompareErrorEvent& event) {
  json::Writer w;
  w.begin_object();
  w.key("runId").u64(event.run_id);
  w.key("index").u64(event.index);
  w.key("message").string(event.message);
  return finish(w);
}

// Has no index, since it is about the run and can be sent when no card exists, for example when no
// usable pair was found.
std::string compare_notice_payload(std::uint64_t run_id, std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("runId").u64(run_id);
  w.key("message").string(message);
  return finish(w);
}

}  // namespace kivo::desktop
