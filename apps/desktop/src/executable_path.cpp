// The running executable's path, as /proc reports it, without the mark of a replaced file.

#include "kivo/desktop/executable_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kivo::desktop {

// Linux appends the mark to the link's text once the running file has been unlinked: "/opt/kivo
// (deleted)" becomes "/opt/kivo".
std::filesystem::path without_deleted_mark(std::string_view link_text) {
  constexpr std::string_view kMark = " (deleted)";
  if (link_text.ends_with(kMark)) link_text.remove_suffix(kMark.size());
  return std::filesystem::path(std::string(link_text));
}

Result<std::filesystem::path, std::string> current_executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return unexpected(std::string(std::strerror(errno)));
    // readlink cuts a long path without an error and adds no terminating null. A result that fills
    // the buffer, 4096 of 4096, may be cut, so the size doubles to 8192 and the link is read
    // again.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return without_deleted_mark(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kivo::desktop
