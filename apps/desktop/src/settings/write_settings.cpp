/*
 * Writes the settings record and its parts by handing each to its JSON form, so the file on disk
 * and the reply to a command share one shape. They differ only in layout: pretty for the file,
 * compact for the reply.
 */
#include "kivo/desktop/settings/json_forms.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {

// The key names and order come from the records' JSON forms (json_forms.cpp), the one place
// that also fixes their positions for reading.

void write_model_ref(json::Writer& w, const ModelRef& ref) { json::write(w, ref); }
void write_scene_models(json::Writer& w, const SceneModels& scenes) { json::write(w, scenes); }
void write_provider_limit(json::Writer& w, const ProviderLimit& limit) { json::write(w, limit); }
void write_limit_action(json::Writer& w, LimitAction action) { json::write(w, action); }
void write_custom_style(json::Writer& w, const CustomStyle& style) { json::write(w, style); }
void write_few_shot_example(json::Writer& w, const FewShotExample& example) {
  json::write(w, example);
}

void write_settings(json::Writer& w, const Settings& settings) { json::write(w, settings); }

void write_settings_json(const Settings& settings, json::Writer& w) { write_settings(w, settings); }

std::string settings_file_text(const Settings& settings) {
  return json::to_text(settings, json::Layout::pretty);
}

// An error is passed on unchanged, and only a good result is turned into text.
Reply write_settings_response(const kivo::Result<Settings, std::string>& result) {
  if (!result.ok()) return kivo::unexpected(result.error());
  return json::to_text(*result, json::Layout::compact);
}

}  // namespace kivo::desktop
