// The set-up of a translation run: everything decided before the first request is sent.

#include <utility>

#include "kivo/core/glossary.hpp"
#include "kivo/core/language.hpp"
#include "kivo/core/text.hpp"
#include "kivo/core/word_card.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/runs/translator_rules.hpp"
#include "kivo/desktop/settings/rules.hpp"
#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/secrets.hpp"

namespace kivo::desktop {
namespace {

using core::CoreError;
using core::trim;

// choose_languages searches the style's instruction for this text to decide whether the
// application's name is needed.
constexpr std::string_view kAppNamePlaceholder = "{app_name}";

// Gives an owned, trimmed copy, so callers need to test only for presence: " fr " becomes "fr",
// and "  " becomes none.
std::optional<std::string> trimmed_unless_blank(std::string_view value) {
  auto t = trim(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // The explicit view selects the overload above; a plain string would convert to either parameter
  // type.
  return trimmed_unless_blank(std::string_view(*value));
}

// Step 1: the snapshot, the requested provider and its key.
Result<void, CoreError> take_provider(const AppHandle& app, TranslationRun& run) {
  // The guard is a temporary that is released at the end of this statement. The run then works on
  // its own copy, so settings changed meanwhile do not alter it halfway, and the key is read
  // without the lock.
  run.settings = clone_settings(*expect_settings_lock(app.state().settings));
  const std::string requested = run.job.provider_id.value_or(run.settings.provider_id);
  const core::BuiltinProvider* row = core::find_builtin_provider(requested);
  if (row == nullptr) return kivo::unexpected(CoreError::no_model_configured());
  run.provider = row;

  auto key = platform::read_api_key(app.desktop().secrets, requested);
  // A failed read is reported as such here, apart from a key that is merely absent. For the
  // candidates, prepare_attempt treats both as having no key.
  if (!key) {
    return kivo::unexpected(
        CoreError::unexpected_response(keyring_read_failure(platform::platform_error_display(key.error()))));
  }
  // Only a check that the requested provider can be called at all; the key is not kept in the run,
  // and prepare_attempt reads each candidate's key itself.
  if (!usable_api_key(row->key_policy, *key)) return kivo::unexpected(CoreError::missing_api_key());
  set_run_provider(run, requested, std::nullopt);
  return {};
}

// Step 3: model, languages (with the per-application target), style and application name.
void choose_languages(const AppHandle& app, TranslationRun& run) {
  const Settings& s = run.settings;
  run.model = choose_model(s, *run.provider, run.job);

  // The job's own language comes first, then detection, then the native language from the
  // settings. If all three give nothing, the source and its display name stay unset.
  run.source_lang = trimmed_unless_blank(run.job.source_lang);
  if (!run.source_lang) {
    if (auto detected = core::detect_language(run.job.text)) run.source_lang = std::string(*detected);
  }
  if (!run.source_lang) run.source_lang = trimmed_unless_blank(std::string_view(s.native_lang));

  run.per_app = trim(s.target_lang_mode) == "perApp";
  run.style = core::find_style(s.custom_styles, run.job.style_id.value_or(s.style_id));
  // The focused application is queried only when a per-application target or the style's text
  // needs its name; otherwise app_name stays empty in the prompt context too.
  if (run.per_app || run.style.instruction.find(kAppNamePlaceholder) != std::string::npos) {
    run.app_name = platform::focused_app_name(app.desktop().accessibility);
  }
  std::optional<std::string> app_target;
  if (run.per_app && run.app_name) {
    auto it = s.app_target_langs.find(*run.app_name);
    if (it != s.app_target_langs.end()) app_target = trimmed_unless_blank(std::string_view(it->second));
  }

  // The job's target beats the application's remembered one, which beats the pick from the two
  // configured targets. That pick depends on the source language, so the source has to be settled
  // before this point.
  if (auto asked = trimmed_unless_blank(run.job.target_lang)) {
    run.target_lang = *asked;
  } else if (app_target) {
    run.target_lang = *app_target;
  } else {
    std::optional<std::string_view> source;
    if (run.source_lang) source = *run.source_lang;
    run.target_lang = core::pick_target_language(source, s.target_lang, s.secondary_target_lang);
  }

  // An explicit target in per-application mode is remembered for the application; the run's
  // own snapshot keeps what it had.
  if (run.per_app && run.app_name && run.job.target_lang) {
    // An unchanged choice is not stored again: if the application already maps to "en" and the job
    // asks for "en", nothing is written. The comparison is with the run's snapshot, not the live
    // settings.
    auto it = s.app_target_langs.find(*run.app_name);
    if (it == s.app_target_langs.end() || it->second != *run.job.target_lang) {
      store_app_target_lang(app.state().settings, *run.app_name, *run.job.target_lang);
    }
  }

  run.target_name = core::language_display_name(run.target_lang);
  if (run.source_lang) run.source_name = core::language_display_name(*run.source_lang);
}

// Step 4: glossary block, word mode and the prompt.
void build_prompt(const AppHandle& app, TranslationRun& run) {
  {
    // The inner block limits the glossary lock to the selection of terms; it is released before
    // the prompt is built.
    auto glossaries = app.state().glossaries.lock();
    std::optional<std::string_view> source;
    if (run.source_lang) source = *run.source_lang;
    run.glossary = core::select_glossary_terms(*glossaries, source, run.target_lang, run.job.text);
  }
  run.context = core::PromptContext{run.target_name, run.source_name, run.glossary, run.app_name};
  // A silent replacement writes the answer over the user's text, so it never asks for a card.
  run.word_mode = run.job.mode != TranslationMode::SilentReplace && core::is_word_lookup(run.job.text);
  // Word mode also reaches beyond the prompt: translate_run never chunks such a run, and
  // finish_run parses its reply as a card.
  run.request = run.word_mode ? core::build_word_card_prompt(run.job.text, run.context)
                              : core::build_system_prompt(run.style, run.context, run.job.text);
}

// The result refers into the scenes passed in, so they must outlive it. Selection also serves as
// the fallback for a value outside the enum.
const std::optional<core::ModelRef>& scene_model(const SceneModels& scenes, TranslationMode mode) {
  switch (mode) {
    case TranslationMode::SilentReplace: return scenes.silent_replace;
    case TranslationMode::Compose: return scenes.compose;
    case TranslationMode::Ocr: return scenes.ocr;
    case TranslationMode::Selection: break;
  }
  return scenes.selection;
}

// The user picked this provider or model for this very job (a page's model menu).
bool job_names_its_model(const TranslationJob& job) {
  // A blank model does not count as a pick, whereas a provider id counts whenever it is present.
  return job.provider_id.has_value() || trimmed_unless_blank(job.model).has_value();
}

// Step 5: candidates, call options and the start record.
void list_candidates(TranslationRun& run, const RunLimits& limits) {
  // translate_run tries the candidates in list order. With chosen model A, scene model B and
  // fallback C, the list is B, A, C, or A, B, C when the job names its own model.
  const core::ModelRef chosen{run.provider_id, run.model};
  const auto& scene = scene_model(run.settings.scene_models, run.job.mode);
  // A model the user picked for this job comes before the scene's.
  if (job_names_its_model(run.job)) {
    core::push_unique_model_ref(chosen, run.candidates);
    core::push_unique_model_ref(scene, run.candidates);
  } else {
    core::push_unique_model_ref(scene, run.candidates);
    core::push_unique_model_ref(chosen, run.candidates);
  }
  for (const auto& fallback : run.settings.fallback_models) core::push_unique_model_ref(fallback, run.candidates);

  // The flag is shared, not copied by value, so a cancel set through the registry is seen by a
  // call already under way.
  run.call_options.cancel = run.cancel;
  run.call_options.timeout = limits.send_timeout;
  run.call_options.limits = limits.transport;
  // Holds the chosen provider and model, which need not be the first candidate; announce passes
  // the ones actually tried beside this record.
  run.start_record = TranslateStart{run.job.text, std::string(run.provider->label), run.model,
                                    run.target_name, run.job.mode, run.word_mode};
}

}  // namespace

std::string keyring_read_failure(std::string_view detail) {
  return "读取 keyring 失败：" + std::string(detail);
}

// The settings stay locked for as long as the returned guard lives, so callers keep it to one
// statement or a small scope.
PoisonableMutex<Settings>::Guard expect_settings_lock(SettingsState& state) {
  return state.settings.lock();
}

// The notice is replaced each time, so passing none clears what an earlier candidate left. The
// run.provider pointer is not touched; callers set it themselves.
void set_run_provider(TranslationRun& run, std::string_view provider_id,
                      std::optional<std::string> notice) {
  run.provider_id = std::string(provider_id);
  run.notice = std::move(notice);
}

TranslationRun new_translation_run(TranslationTask& task) {
  TranslationRun run;
  // Built before the job is moved out, since it reads the job's mode and back flag. The task is
  // left emptied of its job, pid and cancel flag.
  run.route = EventRoute{task.job.mode == TranslationMode::Compose ? kComposeLabel : kPanelLabel,
                         task.request_id, task.job.back};
  run.job = std::move(task.job);
  run.source_app_pid = std::move(task.source_app_pid);
  run.cancel = std::move(task.cancel);
  return run;
}

Result<void, CoreError> set_up_run(const AppHandle& app, TranslationRun& run, const RunLimits& limits) {
  // The order is fixed by what each step reads: choosing the model dereferences run.provider, the
  // prompt needs the languages and style, and the start record needs the model, target name and
  // word mode. Only this first step can fail.
  if (auto taken = take_provider(app, run); !taken) return taken;
  choose_languages(app, run);
  build_prompt(app, run);
  list_candidates(run, limits);
  return {};
}

}  // namespace kivo::desktop
