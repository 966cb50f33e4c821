// Reading a whole file into memory, with the system's error when it cannot be read.

#include "kivo/desktop/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::desktop {

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(std::error_code(errno, std::system_category()));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code err(errno, std::system_category());
      ::close(fd);
      return unexpected(err);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace kivo::desktop
