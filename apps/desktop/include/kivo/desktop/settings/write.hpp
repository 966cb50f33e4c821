#pragma once
// The written JSON forms of the records: every key, always, in the record's order; maps in byte
// order of their keys; non-finite numbers as null. Each writer appends at the writer's current
// position and nesting depth, so the same function serves the pretty layout (files, the
// configuration bundle) and the compact one (command replies).

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/json/writer.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// What a command answers: the compact JSON body, or the error text handed on unchanged.
using Reply = kivo::Result<std::string, std::string>;

// Member records.
void write_model_ref(json::Writer& w, const ModelRef& ref);
void write_scene_models(json::Writer& w, const SceneModels& scenes);
void write_provider_limit(json::Writer& w, const ProviderLimit& limit);
void write_limit_action(json::Writer& w, LimitAction action);
void write_custom_style(json::Writer& w, const CustomStyle& style);
void write_few_shot_example(json::Writer& w, const FewShotExample& example);

// Settings: the record in the writer's layout.
void write_settings(json::Writer& w, const Settings& settings);
// The pretty form, as settings.json and the bundle hold it (pass a pretty writer).
void write_settings_json(const Settings& settings, json::Writer& w);
// The reply of get_settings and save_settings: the compact record, or the error unchanged.
Reply write_settings_response(const kivo::Result<Settings, std::string>& result);
// The whole pretty settings.json text.
std::string settings_file_text(const Settings& settings);

// Glossaries.
void write_glossary_entry(json::Writer& w, const GlossaryEntry& entry);
void write_glossary(json::Writer& w, const Glossary& glossary);
// {"lists": [...]}: glossaries.json at depth 0, the bundle's "glossaries" one level deeper.
void write_glossaries_json(std::span<const Glossary> lists, json::Writer& w);

// Stats: {"comparePicks": {key: count, ...}} in key order.
void write_stats_json(const Stats& stats, json::Writer& w);

// Bundle: version, appVersion, settings, glossaries.
void write_bundle_json(const Bundle& bundle, json::Writer& w);

// Replies of the glossary, comparison-pick and provider catalogue commands: a compact array, or
// the error unchanged.
Reply write_glossaries_response(const kivo::Result<std::vector<Glossary>, std::string>& result);
Reply write_compare_picks_response(
    const kivo::Result<std::vector<ComparePickCount>, std::string>& result);
Reply write_provider_catalog_response(
    const kivo::Result<std::vector<ProviderInfo>, std::string>& result);

// Object members shared by several replies and events.
// "endpointChanges": [[provider id, base URL], ...] in list order.
void write_endpoint_changes(json::Writer& w,
                            std::span<const std::pair<std::string, std::string>> changes);
// "costUsd": the cost when present and finite, else null.
void write_cost_usd(json::Writer& w, std::optional<double> cost);

}  // namespace kivo::desktop
