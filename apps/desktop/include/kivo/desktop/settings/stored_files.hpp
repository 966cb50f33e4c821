#pragma once
// The three JSON files of the configuration folder: settings.json, glossaries.json and
// stats.json. Each is written whole in the pretty form through write_atomically, while its
// writer holds the lock of that record.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/desktop/settings/atomic_write.hpp"
#include "kivo/identity.hpp"
#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/settings.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kGlossariesFileName = "glossaries.json";
inline constexpr std::string_view kStatsFileName = "stats.json";
inline constexpr std::string_view kConfigFolderName = kivo::kIdentifier;

// The most settings.json and glossaries.json may hold. A write of more is refused before the
// file is touched, with std::errc::file_too_large. Together they bound the configuration export:
// there both records sit one level deeper, each of their lines two spaces wider (a line is at
// least four bytes, so at most half again as large), and the sum stays below what an import
// reads (kImportFileCap).
inline constexpr std::size_t kSettingsFileCap = std::size_t{8} << 20;
inline constexpr std::size_t kGlossariesFileCap = std::size_t{32} << 20;

// The user's text for a failed write of settings.json or glossaries.json: a refused size says
// so in words, any other error is the system's (io_error_text).
std::string settings_write_error_text(const std::error_code& error);
std::string glossaries_write_error_text(const std::error_code& error);

IoResult write_settings_file(const Settings& settings, const std::filesystem::path& folder,
                             const WriteFault& fault = {});
IoResult write_glossaries_file(std::span<const Glossary> lists, const std::filesystem::path& folder,
                               const WriteFault& fault = {});
IoResult write_stats_file(const Stats& stats, const std::filesystem::path& folder,
                          const WriteFault& fault = {});

// The start-up load, in this order: settings.json, stats.json, glossaries.json. Nothing is
// logged and nothing is written; the defaults chosen here live in memory until the next save.
// - settings.json and glossaries.json: a missing file gives the defaults (no settings changed,
//   no glossaries); a file that cannot be read, is empty, is not one valid record (a byte-order
//   mark, a wrong JSON type, text after the value...) is quarantined and gives the defaults.
// - stats.json: any failure, invalid UTF-8 included, gives an empty tally and leaves the file
//   where it is; the next recorded pick replaces it.
struct StoredRecords {
  Settings settings;
  Stats stats;
  Glossaries glossaries;
};
StoredRecords load_stored_files(const std::filesystem::path& folder);
Settings load_settings_file(const std::filesystem::path& folder);
Stats load_stats_file(const std::filesystem::path& folder);
Glossaries load_glossaries_file(const std::filesystem::path& folder);

// Makes the configuration folder private: creates it (and what is missing above it) with mode
// 0700, and narrows a folder of ours (named kConfigFolderName) that an earlier start left open
// to others. Any other folder, such as the "." fallback, is only created.
std::error_code make_config_folder_private(const std::filesystem::path& folder);

// The configuration folder: "$XDG_CONFIG_HOME/app.kivo.desktop" when that variable holds an
// absolute path, else "<home>/.config/app.kivo.desktop" with the home folder from $HOME or, when
// that is unset or not absolute, from the user database; "." when no home folder is known.
std::filesystem::path resolve_config_folder(std::optional<std::string_view> xdg_config_home,
                                            std::optional<std::string_view> home,
                                            std::optional<std::string_view> account_home);
// The same from this process's environment and user account.
std::filesystem::path config_folder();

}  // namespace kivo::desktop
