/*
 * Turns JSON from files, imports and IPC into records. A reader chooses the entry point that fits
 * its source (text, raw bytes or an already parsed value), and the json library does the rest from
 * the tables in json_forms.cpp. The accepted keys are therefore changed there and not here.
 */
#include "kivo/desktop/settings/read.hpp"

#include "kivo/desktop/settings/json_forms.hpp"

namespace kivo::desktop {

ReadResult<Settings> read_settings_from_import(std::string_view text) {
  return json::from_text<Settings>(text);
}

ReadResult<Settings> read_settings_from_file(std::span<const std::uint8_t> bytes) {
  return json::from_bytes<Settings>(bytes);
}

ReadResult<Settings> read_settings_from_ipc(const nlohmann::json& value) {
  return json::from_value<Settings>(value);
}

ReadResult<Glossaries> read_glossaries_from_import(std::string_view text) {
  return json::from_text<Glossaries>(text);
}

ReadResult<Glossaries> read_glossaries_from_file(std::span<const std::uint8_t> bytes) {
  return json::from_bytes<Glossaries>(bytes);
}

ReadResult<Glossary> read_glossary_from_ipc(const nlohmann::json& value) {
  return json::from_value<Glossary>(value);
}

ReadResult<Stats> read_stats_from_file(std::string_view text) {
  return json::from_text<Stats>(text);
}

ReadResult<Bundle> read_bundle_from_import(std::string_view text) {
  return json::from_text<Bundle>(text);
}

}  // namespace kivo::desktop
