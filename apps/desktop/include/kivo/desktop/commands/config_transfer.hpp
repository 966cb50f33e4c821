#pragma once
// Carrying a configuration between machines: export_config writes the settings and every
// glossary into kivo-config.json in the user's download folder; import_config reads such a
// file, checks all of it, then stores its glossaries and applies its settings. API keys stay in
// the keyring and never enter the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/desktop/commands/glossary_commands.hpp"
#include "kivo/desktop/settings/apply.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kExportFileName = "kivo-config.json";
// The largest file an import reads: above every export, which the bounds on settings.json and
// glossaries.json keep below this (kSettingsFileCap, kGlossariesFileCap); anything larger is
// not one, and reading it whole would only tie up the command.
inline constexpr std::size_t kImportFileCap = std::size_t{64} << 20;

// What an import changes, as the settings page shows it.
struct ImportSummary {
  std::string provider_id;
  std::string target_lang;
  std::uint32_t custom_style_count = 0;
  std::uint32_t glossary_count = 0;
  std::uint32_t bundle_version = 0;
  std::vector<std::pair<std::string, std::string>> endpoint_changes;
  std::vector<std::string> blacklist_added;
  std::vector<std::string> blacklist_removed;

  friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

std::string write_import_summary(const ImportSummary& summary);

// The summary of going from `current` to the validated imported `next`.
ImportSummary summarize_import(const Settings& current, const Settings& next,
                               std::uint32_t glossary_count, std::uint32_t bundle_version);

// The folder an export goes to: the user's XDG download folder (XDG_DOWNLOAD_DIR of
// user-dirs.dirs, "$HOME/..." expanded) when one is named, else "Downloads" in `home`.
// `user_dirs_text` is the text of user-dirs.dirs, when there is one.
std::filesystem::path download_folder(const std::filesystem::path& home,
                                      std::optional<std::string_view> user_dirs_text);

struct ExportSource {
  SettingsState& settings;
  PoisonableMutex<std::vector<Glossary>>& glossaries;
  // $HOME and $XDG_CONFIG_HOME as the process sees them (tests pass their own).
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;
  WriteFault write_fault = {};
};
// The written file's path as a JSON string. The file is written through a temporary file and
// renamed into place with mode 0600: a failed export leaves the previous one whole, and other
// users cannot read the proxy address it may hold.
Reply export_config(const ExportSource& source);
// The same with this process's environment.
Reply export_config(SettingsState& settings, PoisonableMutex<std::vector<Glossary>>& glossaries);

struct ImportTarget {
  SettingsFollowUp& follow_up;
  SettingsState& settings;
  GlossaryStore glossaries;
};
// The ImportSummary, or the text of the first failure. Nothing is written until the whole file
// has been read and its settings validated; when the settings cannot be applied after the
// glossaries were stored, the old glossaries are put back (file and memory); when that write
// fails too, the imported glossaries stay in force (file and memory) and the answer says so.
Reply import_config(const ImportTarget& target, const std::filesystem::path& path);

}  // namespace kivo::desktop
