#include <string_view>

#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {
namespace {

void write_text_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

void write_text_map(json::Writer& w, const std::map<std::string, std::string>& map) {
  json::write_map(w, map, [](json::Writer& out, const std::string& v) { out.string(v); });
}

void write_optional_model_ref(json::Writer& w, const std::optional<ModelRef>& ref) {
  if (ref) {
    write_model_ref(w, *ref);
  } else {
    w.null();
  }
}

template <typename T, typename F>
void write_list(json::Writer& w, const std::vector<T>& list, F write_one) {
  w.begin_array();
  for (const auto& item : list) write_one(w, item);
  w.end_array();
}

}  // namespace

void write_model_ref(json::Writer& w, const ModelRef& ref) {
  w.begin_object();
  w.key("providerId").string(ref.provider_id);
  w.key("model").string(ref.model);
  w.end_object();
}

void write_scene_models(json::Writer& w, const SceneModels& scenes) {
  w.begin_object();
  w.key("selection");
  write_optional_model_ref(w, scenes.selection);
  w.key("compose");
  write_optional_model_ref(w, scenes.compose);
  w.key("silentReplace");
  write_optional_model_ref(w, scenes.silent_replace);
  w.key("ocr");
  write_optional_model_ref(w, scenes.ocr);
  w.key("compare");
  write_list(w, scenes.compare, write_model_ref);
  w.key("wordCard");
  write_optional_model_ref(w, scenes.word_card);
  w.end_object();
}

void write_provider_limit(json::Writer& w, const ProviderLimit& limit) {
  w.begin_object();
  w.key("providerId").string(limit.provider_id);
  w.key("limitUsd").f64(limit.limit_usd);
  w.end_object();
}

void write_limit_action(json::Writer& w, LimitAction action) {
  w.string(limit_action_name(action));
}

void write_few_shot_example(json::Writer& w, const FewShotExample& example) {
  w.begin_object();
  w.key("source").string(example.source);
  w.key("target").string(example.target);
  w.end_object();
}

void write_custom_style(json::Writer& w, const CustomStyle& style) {
  w.begin_object();
  w.key("id").string(style.id);
  w.key("label").string(style.label);
  w.key("instruction").string(style.instruction);
  w.key("temperature").f32(style.temperature);
  w.key("fewShot");
  write_list(w, style.few_shot, write_few_shot_example);
  w.key("explain").boolean(style.explain);
  w.end_object();
}

void write_settings(json::Writer& w, const Settings& s) {
  w.begin_object();
  w.key("providerId").string(s.provider_id);
  w.key("model").string(s.model);
  w.key("targetLang").string(s.target_lang);
  w.key("secondaryTargetLang").string(s.secondary_target_lang);
  w.key("styleId").string(s.style_id);
  w.key("selectionHotkey").string(s.selection_hotkey);
  w.key("silentReplaceHotkey").string(s.silent_replace_hotkey);
  w.key("composeHotkey").string(s.compose_hotkey);
  w.key("compareHotkey").string(s.compare_hotkey);
  w.key("ocrHotkey").string(s.ocr_hotkey);
  w.key("ocrSilentHotkey").string(s.ocr_silent_hotkey);
  w.key("speakHotkey").string(s.speak_hotkey);
  w.key("customBaseUrl").string(s.custom_base_url);
  w.key("monthlyLimits");
  write_list(w, s.monthly_limits, write_provider_limit);
  w.key("limitAction");
  write_limit_action(w, s.limit_action);
  w.key("sceneModels");
  write_scene_models(w, s.scene_models);
  w.key("fallbackModels");
  write_list(w, s.fallback_models, write_model_ref);
  w.key("providerBaseUrls");
  write_text_map(w, s.provider_base_urls);
  w.key("theme").string(s.theme);
  w.key("nativeLang").string(s.native_lang);
  w.key("trayIconStyle").string(s.tray_icon_style);
  w.key("selectionBlacklist");
  write_text_list(w, s.selection_blacklist);
  w.key("uiScale").f64(s.ui_scale);
  w.key("proxyMode").string(s.proxy_mode);
  w.key("proxyUrl").string(s.proxy_url);
  w.key("targetLangMode").string(s.target_lang_mode);
  w.key("appTargetLangs");
  write_text_map(w, s.app_target_langs);
  w.key("locale").string(s.locale);
  w.key("launchAtLogin").boolean(s.launch_at_login);
  w.key("privacyMode").boolean(s.privacy_mode);
  w.key("onboardingDone").boolean(s.onboarding_done);
  w.key("customStyles");
  write_list(w, s.custom_styles, write_custom_style);
  w.key("compareProviders");
  write_text_list(w, s.compare_providers);
  w.key("historyEnabled").boolean(s.history_enabled);
  w.key("historyRetentionDays").u64(s.history_retention_days);
  w.end_object();
}

void write_settings_json(const Settings& settings, json::Writer& w) { write_settings(w, settings); }

std::string settings_file_text(const Settings& settings) {
  json::Writer w(json::Layout::pretty);
  write_settings(w, settings);
  return w.take();
}

Reply write_settings_response(const kivo::Result<Settings, std::string>& result) {
  if (!result.ok()) return kivo::unexpected(result.error());
  json::Writer w(json::Layout::compact);
  write_settings(w, *result);
  return w.take();
}

}  // namespace kivo::desktop
