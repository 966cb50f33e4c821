// Configuration export and import.
#include "kivo/desktop/commands/config_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "kivo/core/text.hpp"
#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/settings/validate.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {
namespace fs = std::filesystem;
namespace {

// Exports the settings and glossaries as one bundle file in the download folder, and imports such
// a file back. An export copies both under their locks, then serializes, checks the size and
// writes. An import reads, parses, checks the version and validates before it stores anything;
// then it stores the glossaries, applies the settings, and puts the old glossaries back if the
// settings are refused. Its reply summarizes what differs between the old and new settings.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Folds only A to Z; other bytes must match exactly, so accented letters that differ in case stay
// different. Unequal lengths compare as false.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Keeps the order, spelling and duplicates of the first list: {"Bash", "vim"} against {"bash"}
// gives {"vim"}.
std::vector<std::string> missing_from(const std::vector<std::string>& from,
                                      const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const std::string& entry : from) {
    const bool known = std::any_of(other.begin(), other.end(), [&](const std::string& o) {
      return equal_ignoring_ascii_case(entry, o);
    });
    if (!known) out.push_back(entry);
  }
  return out;
}

// Has to be called right after the failed system call, before another call changes errno.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Follows the settings' failure when the glossaries the import stored could not be put back.
constexpr std::string_view kGlossariesNotRestored = "；导入的术语表已经生效，原来的术语表没能恢复：";

std::string read_failed_text(std::string_view why) { return "读取失败：" + std::string(why); }

std::string too_large_text() {
  // The shift by 20 turns bytes into whole MiB.
  return read_failed_text("文件超过 " + std::to_string(kImportFileCap >> 20) + " MiB");
}

// The whole file, only when it is a regular file no larger than the cap: a FIFO or a device
// would block the command, a huge file would take its memory.
kivo::Result<std::string, std::string> read_import_file(const fs::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the file type check
  // below is reached; O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return kivo::unexpected(read_failed_text(io_error_text(last_error())));
  }
  // Closes the descriptor on every return below. The error texts are built before the destructor
  // runs, so its close cannot disturb the errno they use.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return kivo::unexpected(read_failed_text(io_error_text(last_error())));
  }
  if (!S_ISREG(info.st_mode)) return kivo::unexpected(read_failed_text("不是普通文件"));
  // Refuses an oversized file before reading any of it.
  if (static_cast<std::uint64_t>(info.st_size) > kImportFileCap) {
    return kivo::unexpected(too_large_text());
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return kivo::unexpected(read_failed_text(io_error_text(last_error())));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // The size from fstat is only a snapshot: a file may grow while it is read, and some virtual
    // files report 0. Counting the bytes received holds the cap anyway, with at most one buffer
    // beyond it in memory.
    if (text.size() > kImportFileCap) {
      return kivo::unexpected(too_large_text());
    }
  }
  if (!core::is_valid_utf8(text)) {
    return kivo::unexpected(read_failed_text("stream did not contain valid UTF-8"));
  }
  return text;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path; anything else is not used.
std::optional<fs::path> xdg_download_dir(const fs::path& home, std::string_view text) {
  // The scan runs to the end instead of stopping at a match, so the last usable assignment wins.
  std::optional<fs::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = core::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    // The length test comes first because a lone quote would pass as both the opening and the
    // closing one.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    line = line.substr(1, line.size() - 2);
    if (line.starts_with("$HOME/")) {
      // Dropping the six characters of "$HOME/" leaves a relative rest: "$HOME/Data" under /home/u
      // becomes /home/u/Data.
      found = home / fs::path(std::string(line.substr(6)));
    } else if (line == "$HOME") {
      found.reset();  // the home folder itself means "no download folder"
    } else if (line.starts_with('/')) {
      found = fs::path(std::string(line));
    }
  }
  return found;
}

}  // namespace

std::string write_import_summary(const ImportSummary& s) {
  json::Writer w(json::Layout::compact);
  w.begin_object();
  w.key("providerId").string(s.provider_id);
  w.key("targetLang").string(s.target_lang);
  w.key("customStyleCount").u64(s.custom_style_count);
  w.key("glossaryCount").u64(s.glossary_count);
  w.key("bundleVersion").u64(s.bundle_version);
  write_endpoint_changes(w, s.endpoint_changes);
  w.key("blacklistAdded").begin_array();
  for (const auto& entry : s.blacklist_added) w.string(entry);
  w.end_array();
  w.key("blacklistRemoved").begin_array();
  for (const auto& entry : s.blacklist_removed) w.string(entry);
  w.end_array();
  w.end_object();
  return w.take();
}

// Needs both settings intact, so it has to run before the new ones are moved away. Endpoint
// changes carry the new URL only, and an empty one means that the address was cleared.
ImportSummary summarize_import(const Settings& current, const Settings& next,
                               std::uint32_t glossary_count, std::uint32_t bundle_version) {
  ImportSummary s;
  s.provider_id = next.provider_id;
  s.target_lang = next.target_lang;
  s.custom_style_count = static_cast<std::uint32_t>(next.custom_styles.size());
  s.glossary_count = glossary_count;
  s.bundle_version = bundle_version;
  const std::string_view new_custom = core::trim(next.custom_base_url);
  // Both sides are trimmed, so a difference in surrounding spaces is not reported as a change of
  // endpoint.
  if (core::trim(current.custom_base_url) != new_custom) {
    s.endpoint_changes.emplace_back("custom", std::string(new_custom));
  }
  std::set<std::string> ids;  // byte order, each id once
  // Ids from both maps are gathered so that added and removed entries are seen as well as edited
  // ones.
  for (const auto& [id, url] : current.provider_base_urls) ids.insert(id);
  for (const auto& [id, url] : next.provider_base_urls) ids.insert(id);
  // A missing id and a blank URL both come out empty, so going from no entry to "  " counts as no
  // change.
  auto trimmed_entry = [](const std::map<std::string, std::string>& urls, const std::string& id) {
    auto it = urls.find(id);
    return it == urls.end() ? std::string_view() : core::trim(it->second);
  };
  for (const std::string& id : ids) {
    const std::string_view before = trimmed_entry(current.provider_base_urls, id);
    const std::string_view after = trimmed_entry(next.provider_base_urls, id);
    if (before != after) s.endpoint_changes.emplace_back(id, std::string(after));
  }
  // The same helper with its arguments swapped gives additions and removals; an entry that only
  // changed case is in neither list.
  s.blacklist_added = missing_from(next.selection_blacklist, current.selection_blacklist);
  s.blacklist_removed = missing_from(current.selection_blacklist, next.selection_blacklist);
  return s;
}

fs::path download_folder(const fs::path& home, std::optional<std::string_view> user_dirs_text) {
  if (user_dirs_text) {
    if (auto dir = xdg_download_dir(home, *user_dirs_text)) return *dir;
  }
  return home / "Downloads";
}

Reply export_config(const ExportSource& source) {
  Bundle bundle;
  bundle.version = kBundleVersion;
  bundle.app_version = std::string(kAppVersion);
  // Each lock lasts for its own statement, so neither is held during the disk work below, and the
  // two are never held together.
  bundle.settings = clone_settings(*source.settings.settings.lock());
  bundle.glossaries.lists = *source.glossaries.lock();

  if (!source.home || source.home->empty()) {
    return kivo::unexpected(std::string("读不到 HOME，无法确定导出位置"));
  }
  const fs::path home(*source.home);
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under the home folder.
  const fs::path config_home = source.xdg_config_home && fs::path(*source.xdg_config_home).is_absolute()
                                   ? fs::path(*source.xdg_config_home)
                                   : home / ".config";
  std::optional<std::string> user_dirs;
  // An unreadable user-dirs file is no failure of the export: user_dirs stays empty and
  // download_folder falls back to Downloads.
  if (auto text = read_import_file(config_home / "user-dirs.dirs")) user_dirs = std::move(*text);
  const fs::path folder = download_folder(home, user_dirs);

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return kivo::unexpected("创建目录失败：" + io_error_text(ec));

  json::Writer w(json::Layout::pretty);
  write_bundle_json(bundle, w);
  // The stored files' bounds keep every export within what an import reads; a configuration
  // that passed them some other way is not written only to be refused when it comes back.
  if (w.str().size() > kImportFileCap) {
    return kivo::unexpected("写入失败：配置超过 " + std::to_string(kImportFileCap >> 20) +
                            " MiB，导入时读不回来");
  }
  const fs::path target = folder / kExportFileName;
  if (auto written = write_atomically(target, w.str(), source.write_fault); !written) {
    return kivo::unexpected("写入失败：" + io_error_text(written.error()));
  }
  json::Writer reply(json::Layout::compact);
  // The reply is the path as a JSON string, so the writer does the quoting and escaping.
  reply.string(target.string());
  return reply.take();
}

Reply export_config(SettingsState& settings, PoisonableMutex<std::vector<Glossary>>& glossaries) {
  return export_config(ExportSource{settings, glossaries, env("HOME"), env("XDG_CONFIG_HOME")});
}

Reply import_config(const ImportTarget& target, const fs::path& path) {
  auto text = read_import_file(path);
  if (!text) return kivo::unexpected(std::move(text).error());
  auto bundle = read_bundle_from_import(*text);
  if (!bundle) return kivo::unexpected("不是有效的 kivo 配置文件：" + bundle.error());
  if (bundle->version >= 2) {
    return kivo::unexpected("这个配置文件来自更新的版本（格式 v" + std::to_string(bundle->version) +
                            "，本机最高支持 v" + std::to_string(kBundleVersion) +
                            "）。请先升级 kivo。");
  }
  // Together with the test above, this leaves version 1 as the only one that goes on.
  if (bundle->version == 0) {
    return kivo::unexpected(std::string("配置文件缺少版本号，可能不是 kivo 导出的。"));
  }

  // A copy, so the settings lock is free again before validation and apply_settings.
  const Settings current = clone_settings(*target.settings.settings.lock());
  Settings next = std::move(bundle->settings);
  if (auto checked = validate_settings(next, current); !checked) {
    return kivo::unexpected(std::move(checked).error());
  }
  // Made here because both sources are moved from further down: the glossary lists into memory,
  // the new settings into apply_settings.
  const ImportSummary summary = summarize_import(
      current, next, static_cast<std::uint32_t>(bundle->glossaries.lists.size()), bundle->version);

  std::vector<Glossary> previous;
  {
    // The lock covers both the file write and the swap, so another holder of it never sees memory
    // and file in between. It ends with this block, before the settings are applied.
    auto lists = target.glossaries.lists.lock();
    if (auto written = write_glossaries_file(bundle->glossaries.lists, target.glossaries.folder,
                                             target.glossaries.write_fault);
        !written) {
      // Memory has not been touched yet, so there is nothing to put back.
      return kivo::unexpected(glossaries_write_error_text(written.error()));
    }
    // The old lists are kept for the rollback below.
    previous = std::exchange(*lists, std::move(bundle->glossaries.lists));
  }

  auto applied = apply_settings(target.follow_up, target.settings, std::move(next));
  if (!applied) {
    // A failed import changes nothing: the glossaries it stored go back, file and memory. When
    // the file cannot be put back, memory keeps what the file holds, and the user is told.
    auto lists = target.glossaries.lists.lock();
    if (auto restored = write_glossaries_file(previous, target.glossaries.folder,
                                              target.glossaries.write_fault);
        !restored) {
      return kivo::unexpected(std::move(applied).error() + std::string(kGlossariesNotRestored) +
                              io_error_text(restored.error()));
    }
    *lists = std::move(previous);
    return kivo::unexpected(std::move(applied).error());
  }
  return write_import_summary(summary);
}

}  // namespace kivo::desktop
