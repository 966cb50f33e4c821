// The atomic file write and the quarantine of damaged files.

#include "kivo/desktop/settings/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kivo::desktop {
namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

int injected(const WriteFault& fault, WriteStep step) { return fault ? fault(step) : 0; }

}  // namespace

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (part.empty() || part == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return os_error(err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

namespace {

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return os_error(EIO);  // a write that takes nothing would loop for ever
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code flush_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

// Makes the rename itself durable. The new content is already in place when this runs, so a
// failure here is not reported: the caller would otherwise keep old settings in memory while
// the file holds the new ones.
void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

IoResult write_atomically(const std::filesystem::path& path, std::string_view bytes,
                          const WriteFault& fault) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (const int e = injected(fault, WriteStep::CreateFolders))
      return kivo::unexpected(os_error(e));
    if (auto err = create_private_folders(folder)) return kivo::unexpected(err);
  }

  const std::string temporary = path.string() + ".tmp";
  std::error_code err;
  int fd = -1;
  if (const int e = injected(fault, WriteStep::CreateTemporary)) {
    err = os_error(e);
  } else {
    // A left-over temporary file is truncated and reused; a link in its place is not followed.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      err = os_error(errno);
    } else {
      // The left-over file may have been created with wider permissions.
      (void)::fchmod(fd, 0600);
    }
  }
  if (!err) {
    const int e = injected(fault, WriteStep::Write);
    err = e ? os_error(e) : write_all(fd, bytes);
  }
  if (!err) {
    const int e = injected(fault, WriteStep::Flush);
    err = e ? os_error(e) : flush_file(fd);
  }
  if (!err) {
    const int e = injected(fault, WriteStep::Rename);
    if (e) {
      err = os_error(e);
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
      err = os_error(errno);
    }
  }
  if (fd >= 0) ::close(fd);
  if (err) {
    (void)::unlink(temporary.c_str());
    return kivo::unexpected(err);
  }
  flush_folder(folder);
  return {};
}

std::string io_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::filesystem::path quarantine_path(const std::filesystem::path& path,
                                      std::chrono::system_clock::time_point now) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const long long stamp = millis < 0 ? 0 : static_cast<long long>(millis);
  return path.string() + ".corrupt-" + std::to_string(stamp);
}

void quarantine_corrupt_file(const std::filesystem::path& path,
                             std::chrono::system_clock::time_point now) {
  (void)::rename(path.c_str(), quarantine_path(path, now).c_str());
}

void quarantine_corrupt_file(const std::filesystem::path& path) {
  quarantine_corrupt_file(path, std::chrono::system_clock::now());
}

}  // namespace kivo::desktop
