#pragma once
// Readers of the records, one per source: the text of a configuration file being imported, the
// bytes of a stored file, and a value that the shell already parsed from a page's call. Each gives
// the record or one message ("... at line L column C" for text and bytes, no position for a
// value); the records the caller holds are never touched.
//
// Every source accepts a record as an object (keys by name, unknown keys skipped) or as an array
// (values by position in the written order).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

template <typename T>
using ReadResult = kivo::Result<T, std::string>;

// Settings: every key optional, absent keys at their defaults.
ReadResult<Settings> read_settings_from_import(std::string_view text);
ReadResult<Settings> read_settings_from_file(std::span<const std::uint8_t> bytes);
ReadResult<Settings> read_settings_from_ipc(const nlohmann::json& value);

// Glossaries: glossaries.json and the bundle's "glossaries".
ReadResult<Glossaries> read_glossaries_from_import(std::string_view text);
ReadResult<Glossaries> read_glossaries_from_file(std::span<const std::uint8_t> bytes);
// One glossary as the glossary save command receives it.
ReadResult<Glossary> read_glossary_from_ipc(const nlohmann::json& value);

// Stats: stats.json, read as text.
ReadResult<Stats> read_stats_from_file(std::string_view text);

// Bundle: the whole configuration file being imported (all four keys required).
ReadResult<Bundle> read_bundle_from_import(std::string_view text);

}  // namespace kivo::desktop
