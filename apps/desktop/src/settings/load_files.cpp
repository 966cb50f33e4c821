// The start-up load of the three stored JSON files.

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/whole_file.hpp"

namespace kivo::desktop {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// settings.json and glossaries.json: a missing file is a first start; anything else that does
// not give a record is set aside so that the next save does not silently destroy it.
template <typename Record, typename Reader>
Record load_or_quarantine(const std::filesystem::path& path, Reader read) {
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) {
    if (bytes.error() != std::errc::no_such_file_or_directory) quarantine_corrupt_file(path);
    return Record{};
  }
  auto record = read(as_bytes(*bytes));
  if (!record.ok()) {
    quarantine_corrupt_file(path);
    return Record{};
  }
  return std::move(*record);
}

}  // namespace

Settings load_settings_file(const std::filesystem::path& folder) {
  return load_or_quarantine<Settings>(folder / kSettingsFileName,
                                      [](auto bytes) { return read_settings_from_file(bytes); });
}

Glossaries load_glossaries_file(const std::filesystem::path& folder) {
  return load_or_quarantine<Glossaries>(
      folder / kGlossariesFileName, [](auto bytes) { return read_glossaries_from_file(bytes); });
}

Stats load_stats_file(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / kStatsFileName);
  // The reader refuses ill-formed UTF-8 anywhere in the file, skipped members included.
  if (!text.ok()) return Stats{};
  auto stats = read_stats_from_file(*text);
  return stats.ok() ? std::move(*stats) : Stats{};
}

StoredRecords load_stored_files(const std::filesystem::path& folder) {
  StoredRecords records;
  records.settings = load_settings_file(folder);
  records.stats = load_stats_file(folder);
  records.glossaries = load_glossaries_file(folder);
  return records;
}

}  // namespace kivo::desktop
