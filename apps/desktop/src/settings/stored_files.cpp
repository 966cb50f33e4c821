// Writers of the three stored JSON files, and where the configuration folder lies.

#include "kivo/desktop/settings/stored_files.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/desktop/settings/write.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {

namespace {

// The size is tested before the write starts, so a text over the cap leaves the file on disk as it
// was. A text of exactly cap bytes still passes.
IoResult write_at_most(const std::filesystem::path& path, std::string_view text, std::size_t cap,
                       const WriteFault& fault) {
  if (text.size() > cap) return kivo::unexpected(std::make_error_code(std::errc::file_too_large));
  return write_atomically(path, text, fault);
}

// cap must be the one the failed write used, since the message states it. The shift turns bytes
// into whole MiB, rounding down: 3145728 is shown as 3.
std::string write_error_text(const std::error_code& error, std::string_view what, std::size_t cap) {
  if (error == std::errc::file_too_large) {
    return std::string(what) + "超过 " + std::to_string(cap >> 20) + " MiB，没有保存";
  }
  return io_error_text(error);
}

}  // namespace

IoResult write_settings_file(const Settings& settings, const std::filesystem::path& folder,
                             const WriteFault& fault) {
  return write_at_most(folder / kSettingsFileName, settings_file_text(settings), kSettingsFileCap, fault);
}

IoResult write_glossaries_file(std::span<const Glossary> lists, const std::filesystem::path& folder,
                               const WriteFault& fault) {
  json::Writer w(json::Layout::pretty);
  write_glossaries_json(lists, w);
  return write_at_most(folder / kGlossariesFileName, w.str(), kGlossariesFileCap, fault);
}

std::string settings_write_error_text(const std::error_code& error) {
  return write_error_text(error, "设置", kSettingsFileCap);
}

std::string glossaries_write_error_text(const std::error_code& error) {
  return write_error_text(error, "术语表合计", kGlossariesFileCap);
}

// Unlike settings and glossaries, stats are written without a size cap.
IoResult write_stats_file(const Stats& stats, const std::filesystem::path& folder,
                          const WriteFault& fault) {
  json::Writer w(json::Layout::pretty);
  write_stats_json(stats, w);
  return write_atomically(folder / kStatsFileName, w.take(), fault);
}

std::error_code make_config_folder_private(const std::filesystem::path& folder) {
  if (auto err = create_private_folders(folder)) return err;
  // Permissions are tightened just on a folder that bears the configuration name. The fallback "."
  // from resolve_config_folder stops here, so the current directory keeps its mode.
  if (folder.filename() != kConfigFolderName) return {};
  // lstat does not follow a symbolic link, so a link fails the S_ISDIR test and its target is left
  // alone. A folder with mode 0755 has 055 left under the 077 mask and is set to 0700.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return {errno, std::system_category()};
  if (S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

// Reads no environment itself, so the result depends on the arguments alone. An empty value counts
// as absent. With home "/home/u" and no XDG value the result is "/home/u/.config/" followed by
// kConfigFolderName.
std::filesystem::path resolve_config_folder(std::optional<std::string_view> xdg_config_home,
                                            std::optional<std::string_view> home,
                                            std::optional<std::string_view> account_home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    return std::filesystem::path(*xdg_config_home) / kConfigFolderName;
  }
  // So is a relative home: the files would land wherever the program was started.
  for (const auto& candidate : {home, account_home}) {
    if (candidate && !candidate->empty() && candidate->front() == '/') {
      return std::filesystem::path(*candidate) / ".config" / kConfigFolderName;
    }
  }
  return ".";
}

std::filesystem::path config_folder() {
  const auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  std::optional<std::string> account_home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A return of 0 with found still null means that the user has no account entry. Then, as on an
  // error, account_home stays empty and the environment alone decides.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    // pw_dir points into buffer; the copy gives the view passed below a string of its own.
    account_home = std::string(found->pw_dir);
  }
  return resolve_config_folder(
      env("XDG_CONFIG_HOME"), env("HOME"),
      account_home ? std::optional<std::string_view>(*account_home) : std::nullopt);
}

}  // namespace kivo::desktop
