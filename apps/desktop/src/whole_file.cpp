// Reading a whole file into memory, with the system's error when it cannot be read.

#include "kivo/desktop/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::desktop {

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  // The open does not wait (a FIFO of that name would block until some writer came), and only
  // a regular file is read: anything else is an unreadable file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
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
