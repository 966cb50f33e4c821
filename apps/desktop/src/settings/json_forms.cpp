/*
 * Ties C++ records to their JSON form: a json_form overload, picked by its Tag argument, returns a
 * table that pairs JSON member names with member pointers. The readers in read.cpp name a record
 * type and leave the matching to its table. A table is a function-local static, built on the first
 * call and handed out by reference for the rest of the program. The overloads are split between
 * kivo::core and kivo::desktop, and argument-dependent lookup searches the namespace of the Tag's
 * type argument, so moving one may hide it.
 */
#include "kivo/desktop/settings/json_forms.hpp"

namespace kivo::core {

// The alias and required markers belong to the field named just before them, so moving a call
// along the chain changes the rule of another field.
const json::Record<ModelRef>& json_form(json::Tag<ModelRef>) {
  // "provider_id" is still read so that files written with it load; both at once is a repeat.
  static const auto form = json::Record<ModelRef>("ModelRef")
                               .field("providerId", &ModelRef::provider_id)
                               .alias("provider_id")
                               .required()
                               .field("model", &ModelRef::model)
                               .required();
  return form;
}

// With both fields required, a limit that lacks its amount is refused instead of being read as
// some default figure.
const json::Record<ProviderLimit>& json_form(json::Tag<ProviderLimit>) {
  static const auto form = json::Record<ProviderLimit>("ProviderLimit")
                               .field("providerId", &ProviderLimit::provider_id)
                               .required()
                               .field("limitUsd", &ProviderLimit::limit_usd)
                               .required();
  return form;
}

const json::Record<FewShotExample>& json_form(json::Tag<FewShotExample>) {
  static const auto form = json::Record<FewShotExample>("FewShotExample")
                               .field("source", &FewShotExample::source)
                               .required()
                               .field("target", &FewShotExample::target)
                               .required();
  return form;
}

// Just id and label must be present; the other four fields carry no marker, so a style that leaves
// them out still loads.
const json::Record<CustomStyle>& json_form(json::Tag<CustomStyle>) {
  static const auto form = json::Record<CustomStyle>("CustomStyle")
                               .field("id", &CustomStyle::id)
                               .required()
                               .field("label", &CustomStyle::label)
                               .required()
                               .field("instruction", &CustomStyle::instruction)
                               .field("temperature", &CustomStyle::temperature)
                               .field("fewShot", &CustomStyle::few_shot)
                               .field("explain", &CustomStyle::explain);
  return form;
}

const json::Record<GlossaryEntry>& json_form(json::Tag<GlossaryEntry>) {
  static const auto form = json::Record<GlossaryEntry>("GlossaryEntry")
                               .field("source", &GlossaryEntry::source)
                               .required()
                               .field("target", &GlossaryEntry::target)
                               .required();
  return form;
}

// The two language fields are read under a camelCase and a snake_case name. Neither they nor
// entries are required, so a glossary with just id and name loads.
const json::Record<Glossary>& json_form(json::Tag<Glossary>) {
  static const auto form = json::Record<Glossary>("Glossary")
                               .field("id", &Glossary::id)
                               .required()
                               .field("name", &Glossary::name)
                               .required()
                               .field("sourceLang", &Glossary::source_lang)
                               .alias("source_lang")
                               .field("targetLang", &Glossary::target_lang)
                               .alias("target_lang")
                               .field("entries", &Glossary::entries);
  return form;
}

}  // namespace kivo::core

namespace kivo::desktop {

// Field order counts here: the array form goes by position, with selection in the first place and
// wordCard in the sixth. Moving a field would put values from existing arrays under other scenes,
// and adding one would change the length the array form must have.
const json::Record<SceneModels>& json_form(json::Tag<SceneModels>) {
  // Every scene key is optional in an object, but the array form must hold all six positions.
  static const auto form = json::Record<SceneModels>("SceneModels")
                               .field("selection", &SceneModels::selection)
                               .required_in_array()
                               .field("compose", &SceneModels::compose)
                               .required_in_array()
                               .field("silentReplace", &SceneModels::silent_replace)
                               .required_in_array()
                               .field("ocr", &SceneModels::ocr)
                               .required_in_array()
                               .field("compare", &SceneModels::compare)
                               .required()
                               .field("wordCard", &SceneModels::word_card)
                               .required_in_array();
  return form;
}

// These spellings must agree with limit_action_name in members.cpp, which writes the same two by
// hand. A new action needs an entry here and a branch there, since that function gives "warn" for
// anything except Failover.
const json::Enum<LimitAction>& json_form(json::Tag<LimitAction>) {
  static const json::Enum<LimitAction> form{{LimitAction::Warn, "warn"},
                                            {LimitAction::Failover, "failover"}};
  return form;
}

// No field is marked required, so settings that lack some keys still load. The same 35 names stand
// in the same order in settings_keys() in settings.cpp; add, rename or move them in both places,
// or the index from settings_field_from_key will no longer fit this table.
const json::Record<Settings>& json_form(json::Tag<Settings>) {
  using S = Settings;
  // default_settings is handed over as a function to supply the starting record, in which theme is
  // "system" and the blacklist holds the built-in names. A plain Settings has not been through
  // those assignments.
  static const auto form = json::Record<S>("Settings", default_settings)
                               .field("providerId", &S::provider_id)
                               .field("model", &S::model)
                               .field("targetLang", &S::target_lang)
                               .field("secondaryTargetLang", &S::secondary_target_lang)
                               .field("styleId", &S::style_id)
                               .field("selectionHotkey", &S::selection_hotkey)
                               .field("silentReplaceHotkey", &S::silent_replace_hotkey)
                               .field("composeHotkey", &S::compose_hotkey)
                               .field("compareHotkey", &S::compare_hotkey)
                               .field("ocrHotkey", &S::ocr_hotkey)
                               .field("ocrSilentHotkey", &S::ocr_silent_hotkey)
                               .field("speakHotkey", &S::speak_hotkey)
                               .field("customBaseUrl", &S::custom_base_url)
                               .field("monthlyLimits", &S::monthly_limits)
                               .field("limitAction", &S::limit_action)
                               .field("sceneModels", &S::scene_models)
                               .field("fallbackModels", &S::fallback_models)
                               .field("providerBaseUrls", &S::provider_base_urls)
                               .field("theme", &S::theme)
                               .field("nativeLang", &S::native_lang)
                               .field("trayIconStyle", &S::tray_icon_style)
                               .field("selectionBlacklist", &S::selection_blacklist)
                               .field("uiScale", &S::ui_scale)
                               .field("proxyMode", &S::proxy_mode)
                               .field("proxyUrl", &S::proxy_url)
                               .field("targetLangMode", &S::target_lang_mode)
                               .field("appTargetLangs", &S::app_target_langs)
                               .field("locale", &S::locale)
                               .field("launchAtLogin", &S::launch_at_login)
                               .field("privacyMode", &S::privacy_mode)
                               .field("onboardingDone", &S::onboarding_done)
                               .field("customStyles", &S::custom_styles)
                               .field("compareProviders", &S::compare_providers)
                               .field("historyEnabled", &S::history_enabled)
                               .field("historyRetentionDays", &S::history_retention_days);
  return form;
}

const json::Record<Glossaries>& json_form(json::Tag<Glossaries>) {
  static const auto form =
      json::Record<Glossaries>("Glossaries").field("lists", &Glossaries::lists);
  return form;
}

// The keys inside comparePicks are not checked by this table; compare_picks_snapshot later drops
// the ones that do not split into provider and model.
const json::Record<Stats>& json_form(json::Tag<Stats>) {
  static const auto form =
      json::Record<Stats>("Stats").field("comparePicks", &Stats::compare_picks);
  return form;
}

// All four members are required, unlike the fields inside settings: a bundle without glossaries is
// refused, while an empty settings object meets the Settings table. No rule is set on the version
// value, so a caller that depends on it must test it after reading.
const json::Record<Bundle>& json_form(json::Tag<Bundle>) {
  static const auto form = json::Record<Bundle>("Bundle")
                               .field("version", &Bundle::version)
                               .required()
                               .field("appVersion", &Bundle::app_version)
                               .required()
                               .field("settings", &Bundle::settings)
                               .required()
                               .field("glossaries", &Bundle::glossaries)
                               .required();
  return form;
}

}  // namespace kivo::desktop
