// The command table's translation, comparison, quick-panel and comparison-tally entries.
#include "kivo/desktop/commands/run_commands.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "kivo/core/language.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/history/queries.hpp"
#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {
namespace {

// Reads and checks the arguments of the translation, comparison, quick-panel and tally commands,
// then hands the work on to the run, history and settings code. The table near the end ties each
// name to its function, its thread and its argument names, and the dispatcher finds the commands
// through it. Commands on the main thread must return soon, so the comparison itself moves to the
// task pool; those that touch the history database or stats.json run off the main thread. Reading
// the quick panel's state and recording a pick share the ordered queue, so the two do not overlap.
Reply null_reply() { return std::string("null"); }
Reply bool_reply(bool value) { return std::string(value ? "true" : "false"); }

bool is_blank(std::string_view text) { return core::trim(text).empty(); }

// Carries a refused start to the page as a rejection; a null reply says that the run was started,
// not what it produced.
Reply from_start(const Result<void, std::string>& started) {
  if (!started) return kivo::unexpected(started.error());
  return null_reply();
}

// The text stays as received: it did not come from the focused element, so the run offers no
// replacement in place.
Reply run_translate_text(const CommandCall& call) {
  KIVO_ARG(text, call.args().required<std::string>("text"));
  if (is_blank(*text)) return kivo::unexpected(std::string(kNoTextToTranslate));
  // The blank test above trims only for its own check; the job gets the text with its surrounding
  // blanks, unlike the quick panel's.
  start_translation(call.app, new_translation_job(*text, TranslationMode::Selection));
  return null_reply();
}

Reply run_retranslate(const CommandCall& call) {
  const auto args = call.args();
  KIVO_ARG(text, args.required<std::string>("text"));
  KIVO_ARG(provider_id, args.optional<std::string>("providerId"));
  KIVO_ARG(model, args.optional<std::string>("model"));
  KIVO_ARG(style_id, args.optional<std::string>("styleId"));
  KIVO_ARG(mode, args.optional<std::string>("mode"));
  // Arguments that the page left out are passed on as absent; this command fills in no defaults of
  // its own.
  return from_start(start_retranslation(call.app, *text, std::move(*provider_id), std::move(*model),
                                        std::move(*style_id), std::move(*mode)));
}

Reply run_compose_translate(const CommandCall& call) {
  const auto args = call.args();
  KIVO_ARG(text, args.required<std::string>("text"));
  KIVO_ARG(source_lang, args.optional<std::string>("sourceLang"));
  KIVO_ARG(target_lang, args.optional<std::string>("targetLang"));
  KIVO_ARG(provider_id, args.optional<std::string>("providerId"));
  KIVO_ARG(model, args.optional<std::string>("model"));
  KIVO_ARG(style_id, args.optional<std::string>("styleId"));
  return from_start(start_compose_translation(call.app, *text, std::move(*source_lang),
                                              std::move(*target_lang), std::move(*provider_id),
                                              std::move(*model), std::move(*style_id)));
}

// Translates the compose window's result back into the language the user wrote in.
Reply run_compose_back_translate(const CommandCall& call) {
  const auto args = call.args();
  KIVO_ARG(source_text, args.required<std::string>("sourceText"));
  KIVO_ARG(translated_text, args.required<std::string>("translatedText"));
  const std::string_view translated = core::trim(*translated_text);
  if (translated.empty()) return kivo::unexpected(std::string(kNothingToTranslate));
  // Detected on what the user wrote, not on the translation, because it becomes the target: a
  // Chinese source translated into English is sent back with Chinese as the target.
  const auto source_lang = core::detect_language(*source_text);
  // Without a detected language the job would have no target, so the call is refused before a job
  // is made.
  if (!source_lang) return kivo::unexpected(std::string(kBackSourceUndetected));
  TranslationJob job = new_translation_job(translated, TranslationMode::Compose);
  job.target_lang = std::string(*source_lang);
  job.back = true;
  start_translation(call.app, std::move(job));
  return null_reply();
}

// The quick panel hands its text to the floating panel, which this process then owns.
Reply run_quick_translate(const CommandCall& call) {
  KIVO_ARG(text, call.args().required<std::string>("text"));
  const std::string_view trimmed = core::trim(*text);
  if (trimmed.empty()) return kivo::unexpected(std::string(kNothingToTranslate));
  // The blank check comes first, so an empty request leaves the quick panel open. After it the
  // order is hide, show, start: the floating panel is asked for before its run begins.
  call.app.shell().hide_window("quick");
  show_panel_for_self(call.app);
  start_translation(call.app, new_translation_job(trimmed, TranslationMode::Selection));
  return null_reply();
}

Reply run_compare_translate(const CommandCall& call) {
  KIVO_ARG(text, call.args().required<std::string>("text"));
  const std::string_view trimmed = core::trim(*text);
  if (trimmed.empty()) return kivo::unexpected(std::string(kNothingToTranslate));
  // Registered before the work is queued, so a cancel that comes while the job still waits for a
  // pool thread finds the request under this label.
  RequestTicket ticket = call.state().requests.register_request(kCompareLabel);
  const AppHandle& app = call.app;
  // The job can outlive this call, so it owns all it uses: the handle is copied, and the text, so
  // far a view into the arguments, becomes a string. The lambda is mutable so that text and cancel
  // can be moved on into the run.
  app.pool().spawn([app, text = std::string(trimmed), cancel = std::move(ticket.cancel),
                    run_id = ticket.request_id]() mutable {
    // The page's call may be answered by the time this runs, so a failure can no longer reject it
    // and has to reach the window as a notice carrying the run's id.
    try {
      app.runs().compare_run(app, std::move(text), std::move(cancel), run_id);
    } catch (const std::exception& e) {
      // The run failed outside its columns' own handling: the window still hears of it.
      std::fprintf(stderr, "kivo: %s\n", e.what());
      emit_compare_notice(app, run_id, e.what());
    }
  });
  return null_reply();
}

// Only the labels that own requests can cancel one; any other window has nothing to cancel.
Reply run_cancel_translation(const CommandCall& call) {
  const std::string& window = call.request.window;
  // The window comes from the request, so a window cancels its own requests and not another's. The
  // reply is null either way.
  if (window == kPanelLabel || window == kComposeLabel || window == kCompareLabel) {
    call.state().requests.cancel_request(window);
  }
  return null_reply();
}

Reply run_set_paused(const CommandCall& call) {
  KIVO_ARG(paused, call.args().required<bool>("paused"));
  call.state().paused->store(*paused);
  // Answers with the value just stored, so the page can show the new state without asking again.
  return bool_reply(*paused);
}

Reply run_quick_state(const CommandCall& call) { return quick_state_json(call.state()); }

Reply run_compare_picks(const CommandCall& call) {
  // Held until the reply is written, so the snapshot cannot mix counts from before and after a
  // pick.
  auto stats = call.state().stats.lock();
  return write_compare_picks_response(compare_picks_snapshot(*stats));
}

Reply run_record_compare_pick(const CommandCall& call) {
  const auto args = call.args();
  KIVO_ARG(provider_id, args.required<std::string>("providerId"));
  KIVO_ARG(model, args.required<std::string>("model"));
  return record_compare_pick(call.state(), *provider_id, *model);
}

// The last value of a row lists the argument names its function reads, separated by spaces; keep
// the two in step. Names must be unique across all command groups, since the lookup takes the
// first match. Main rows run inside dispatch itself, Ordered rows one at a time in the order
// queued, and Pool rows may overlap with others.
constexpr CommandEntry kEntries[] = {
    {"translate_text", RunOn::Main, run_translate_text, "text"},
    {"retranslate", RunOn::Main, run_retranslate, "text providerId model styleId mode"},
    {"compose_translate", RunOn::Main, run_compose_translate,
     "text sourceLang targetLang providerId model styleId"},
    {"compose_back_translate", RunOn::Main, run_compose_back_translate,
     "sourceText translatedText"},
    {"quick_translate", RunOn::Main, run_quick_translate, "text"},
    {"compare_translate", RunOn::Main, run_compare_translate, "text"},
    {"cancel_translation", RunOn::Main, run_cancel_translation, ""},
    {"set_paused", RunOn::Main, run_set_paused, "paused"},
    // Reads the history database: off the main thread, after the writes queued before it.
    {"quick_state", RunOn::Ordered, run_quick_state, ""},
    // The tally's lock is held while stats.json is written: off the main thread.
    {"compare_picks", RunOn::Pool, run_compare_picks, ""},
    {"record_compare_pick", RunOn::Ordered, run_record_compare_pick, "providerId model"},
};

}  // namespace

// The span points at a constant array that lives as long as the program; the dispatcher copies its
// rows into the full table on first use.
std::span<const CommandEntry> run_command_entries() { return kEntries; }

std::string preview_line(std::string_view text) {
  std::string line(core::trim(text));
  for (char& c : line) {
    // One character replaces one, so inner line breaks become spaces without changing the length
    // measured below.
    if (c == '\n') c = ' ';
  }
  if (core::char_count(line) <= kPreviewChars) return line;
  // One character fewer is kept to make room for the ellipsis, so the result still fits: with a
  // limit of 5, abcdefg would become abcd…, while abcde would have been returned whole above.
  return core::truncate_chars(line, kPreviewChars - 1) + "…";
}

std::string quick_state_json(AppState& state) {
  // Copies the settings and releases their lock when the lambda returns, so it is not held during
  // the history query below.
  Settings settings = [&] {
    auto current = state.settings.settings.lock();
    return clone_settings(*current);
  }();
  const bool paused = state.paused->load();
  const core::BuiltinProvider* provider = core::find_builtin_provider(settings.provider_id);

  std::vector<HistoryRow> recent = state.store.locked([](SqliteConnection* conn) {
    // No database, like a failed search further down, gives an empty list: the panel still gets
    // its paused state, provider and model.
    if (conn == nullptr) return std::vector<HistoryRow>{};
    auto rows = search_history(*conn, HistoryFilterDto{}, kQuickRecentRows, 0);
    return rows ? std::move(*rows) : std::vector<HistoryRow>{};
  });

  json::Writer w(json::Layout::compact);
  w.begin_object();
  w.key("paused").boolean(paused);
  // A provider id outside the built-in table has no label, so the id itself is shown.
  w.key("providerLabel").string(provider ? provider->label : std::string_view(settings.provider_id));
  w.key("model").string(settings.model);
  w.key("recent").begin_array();
  for (const HistoryRow& row : recent) {
    w.begin_object();
    w.key("id").i64(row.id);
    w.key("source").string(preview_line(row.source_text));
    w.key("translation").string(preview_line(row.translated_text));
    w.key("model").string(row.model);
    // The whole translation, so that the quick panel copies all of it, not the excerpt.
    w.key("fullTranslation").string(row.translated_text);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

Reply record_compare_pick(AppState& state, std::string_view provider_id, std::string_view model,
                          std::FILE* diagnostics) {
  // Checked before the tally is touched, so an unknown provider cannot add a key to it.
  if (core::find_builtin_provider(provider_id) == nullptr) {
    return kivo::unexpected("未知供应商：" + std::string(provider_id));
  }
  {
    // One lock covers both the count and the file write, so two picks cannot store their counts
    // out of order.
    auto stats = state.stats.lock();
    // Provider and model together form the key, so provider p with model m counts under p:m, apart
    // from the provider's other models.
    std::string key = std::string(provider_id) + ":" + std::string(model);
    ++stats->compare_picks[std::move(key)];
    // A failed write is only reported to diagnostics: the pick stays counted in memory and the
    // call succeeds. As the whole tally is written each time, the next write that works stores
    // this pick too.
    if (auto written = write_stats_file(*stats, state.config_dir); !written) {
      std::fprintf(diagnostics, "kivo: 对比偏好写盘失败：%s\n", io_error_text(written.error()).c_str());
    }
  }
  // The block above has to end first, since its guard still holds this lock until then. Another
  // pick may be counted between the two locks, and the reply then includes it.
  auto stats = state.stats.lock();
  return write_compare_picks_response(compare_picks_snapshot(*stats));
}

}  // namespace kivo::desktop
