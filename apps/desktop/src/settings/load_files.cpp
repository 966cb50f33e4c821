// The start-up load of the three stored JSON files.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/stored_files.hpp"

namespace kivo::desktop {
namespace {

kivo::Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kivo::unexpected(std::error_code(errno, std::system_category()));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code err(errno, std::system_category());
      ::close(fd);
      return kivo::unexpected(err);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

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
