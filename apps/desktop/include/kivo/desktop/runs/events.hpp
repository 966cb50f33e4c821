#pragma once
// The events of the runs: five "translate://" events for the panel and compose windows and
// five "compare://" events for the comparison window, their payloads (keys, order and null
// forms are what the pages rely on), the delta callbacks that turn streamed pieces into delta
// events, and the warning of the done event.
//
// Every emit serialises its payload once into compact JSON and hands it to the shell's events;
// nothing checks that the window exists, and nothing about the delivery is reported back.
// Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/stream.hpp"
#include "kivo/core/word_card.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/runs/job.hpp"
#include "kivo/desktop/runs/registry.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kTranslateStartEvent = "translate://start";
inline constexpr std::string_view kTranslateDeltaEvent = "translate://delta";
inline constexpr std::string_view kTranslateCardEvent = "translate://card";
inline constexpr std::string_view kTranslateDoneEvent = "translate://done";
inline constexpr std::string_view kTranslateErrorEvent = "translate://error";
inline constexpr std::string_view kCompareStartEvent = "compare://start";
inline constexpr std::string_view kCompareDeltaEvent = "compare://delta";
inline constexpr std::string_view kCompareDoneEvent = "compare://done";
inline constexpr std::string_view kCompareErrorEvent = "compare://error";
inline constexpr std::string_view kCompareNoticeEvent = "compare://notice";

// Where the "translate://" events of one request go; fixed for the request's lifetime.
struct EventRoute {
  std::string_view label;  // "panel" or "compose" (static text)
  std::uint64_t request_id = 0;
  bool back = false;       // the compose window's back-translation
};

// A remedy offered with a translation error.
enum class ErrorAction : std::uint8_t {
  Retry = 0,
  SwitchModel = 1,
  OpenModelSettings = 2,
  CheckNetwork = 3,
  UseLocalModel = 4,
};
std::string_view error_action_name(ErrorAction action);  // "retry", "switch_model", ...

// The body of "translate://start" that a run keeps (all but requestId and back).
struct TranslateStart {
  std::string text;
  std::string provider;     // display label of the provider being tried
  std::string model;
  std::string target_lang;  // display name of the target language
  TranslationMode mode = TranslationMode::Selection;
  bool word_mode = false;
  friend bool operator==(const TranslateStart&, const TranslateStart&) = default;
};
// A deep copy for an emit; the run keeps its record for later re-emission.
TranslateStart clone_translate_start(const TranslateStart& record);

struct TranslateErrorBody {
  std::string message;
  std::vector<ErrorAction> actions;
  std::optional<std::string> source;      // the text to translate; none outside a run
  std::optional<std::string> permission;  // "accessibility" or "screenRecording"
  bool needs_permission = false;
};

// What "translate://done" carries besides the model and the call's outcome.
struct DoneExtras {
  std::optional<double> cost_usd;
  std::optional<std::string> warning;
  bool replaced = false;
  bool offline = false;
  // The translation was pasted where the application shows no text, and nothing showed whether it
  // went over the selection: said apart from `replaced`, which only a replacement seen is.
  bool pasted_unchecked = false;
};

struct CompareStartCard {
  std::uint32_t index = 0;
  std::string provider_id;
  std::string provider;  // display label
  std::string model;
};
struct CompareStartEvent {
  std::uint64_t run_id = 0;
  std::string text;
  std::string target_lang;
  std::vector<CompareStartCard> cards;
};
struct CompareDoneEvent {
  std::uint64_t run_id = 0;
  std::uint32_t index = 0;
  std::string model;
  std::uint64_t total_ms = 0;
  std::optional<std::uint64_t> first_token_ms;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool estimated = false;
  std::optional<double> cost_usd;
  bool truncated = false;
};
struct CompareErrorEvent {
  std::uint64_t run_id = 0;
  std::uint32_t index = 0;
  std::string message;
};

// Payloads as compact JSON text.
std::string translate_start_payload(const EventRoute& route, const TranslateStart& body);
std::string translate_delta_payload(const EventRoute& route, std::string_view text);
std::string translate_card_payload(const EventRoute& route, const core::WordCard& card);
std::string translate_done_payload(const EventRoute& route, std::string_view model,
                                   const core::StreamOutcome& outcome, const DoneExtras& extras);
std::string translate_error_payload(const EventRoute& route, const TranslateErrorBody& body);
std::string compare_start_payload(const CompareStartEvent& event);
std::string compare_delta_payload(std::uint64_t run_id, std::uint32_t index, std::string_view text);
std::string compare_done_payload(const CompareDoneEvent& event);
std::string compare_error_payload(const CompareErrorEvent& event);
std::string compare_notice_payload(std::uint64_t run_id, std::string_view message);

// Emits, to the route's window ("compare" for the comparison events).
void emit_translate_start(const AppHandle& app, const EventRoute& route, TranslateStart body);
// The start event of a later candidate: the record with this provider label and model, on the
// same route; the record itself stays as it was.
void emit_translate_start_with_model(const AppHandle& app, const EventRoute& route,
                                     const TranslateStart& record, std::string_view provider,
                                     std::string_view model);
void emit_translate_delta(const AppHandle& app, const EventRoute& route, std::string_view text);
void emit_translate_card(const AppHandle& app, const EventRoute& route, const core::WordCard& card);
void emit_translate_done(const AppHandle& app, const EventRoute& route, std::string_view model,
                         const core::StreamOutcome& outcome, const DoneExtras& extras);
void emit_translate_error(const AppHandle& app, const EventRoute& route, TranslateErrorBody body);
void emit_compare_start(const AppHandle& app, const CompareStartEvent& event);
void emit_compare_done(const AppHandle& app, const CompareDoneEvent& event);
void emit_compare_error(const AppHandle& app, const CompareErrorEvent& event);
void emit_compare_notice(const AppHandle& app, std::uint64_t run_id, std::string_view message);

// Delta callbacks; the returned callable keeps its own copy of the handle and route.
// Each piece becomes one "translate://delta" on the route.
core::DeltaCallback on_translate_delta(const AppHandle& app, const EventRoute& route);
// The callback of a run that sends one request: in word mode the pieces are card JSON that
// reaches the page as "translate://card" at the end, so they are dropped here.
core::DeltaCallback on_single_request_delta(bool word_mode, const AppHandle& app,
                                            const EventRoute& route);
// One comparison column's pieces as "compare://delta".
core::DeltaCallback on_compare_delta(const AppHandle& app, std::uint64_t run_id, std::uint32_t index);

inline constexpr std::string_view kTruncatedWarning =
    "译文可能不完整：输出触到了模型的长度上限，或连接中途断开";

// The done event's warning from the monthly-limit notice and the truncation flag: both gives
// the truncation text, "；", then the notice; neither gives none.
std::optional<std::string> translation_warning(const std::optional<std::string>& notice,
                                               bool truncated);

}  // namespace kivo::desktop
