// Launch at login through an XDG autostart entry: writing, removing and reading it back.

#include "kivo/desktop/autostart/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kivo/core/text.hpp"
#include "kivo/desktop/config/identity.hpp"
#include "kivo/desktop/whole_file.hpp"

namespace kivo::desktop {

namespace {

// Turns launch at login on or off by writing or unlinking one desktop entry file, and judges the
// state by reading that file back. Both set_autostart and autostart_status start from home_dir and
// end in agent_program_exists; no state is cached between calls, so an entry edited or deleted by
// hand is noticed at the next question. Failures travel as ready-made user texts in the Result's
// error side.
std::optional<std::filesystem::path> absolute_folder(const char* value) {
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::string write_failure(const std::string& detail) { return "写入失败：" + detail; }

Result<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(write_failure(std::strerror(errno)));
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    // A signal arrived before a byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      close(fd);
      return unexpected(write_failure(std::strerror(error)));
    }
    // A write may take only part: if 100 of 300 bytes went out, the next round sends the remaining
    // 200.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a delayed write error only at close, so success is not claimed before
  // it.
  if (close(fd) != 0) return unexpected(write_failure(std::strerror(errno)));
  return {};
}

// The value of the first Exec key of the [Desktop Entry] group.
std::optional<std::string_view> exec_line_value(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Any other group header switches the search off again, so an Exec key under a desktop
      // action is not picked up.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry || line.starts_with('#')) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    // The key must match whole: "TryExec" and "Exec[de]" are passed over, while "Exec = /a" yields
    // "/a".
    if (key != "Exec") continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // This view points into the caller's text, which has to outlive it.
    return value;
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path, std::string> home_dir(const AutostartSystem& system) {
  // An unset, relative or non-UTF-8 value falls through to HOME. The result is the configuration
  // folder itself: HOME=/home/u gives /home/u/.config.
  if (auto config = absolute_folder(system.getenv("XDG_CONFIG_HOME"))) return *config;
  if (auto home = absolute_folder(system.getenv("HOME"))) return *home / ".config";
  return unexpected(std::string("读不到 HOME"));
}

std::filesystem::path agent_plist_path(const std::filesystem::path& home) {
  return home / "autostart" / std::string(kAutostartFileName);
}

Result<void, std::string> check_not_translocated(const std::filesystem::path& executable) {
  auto it = executable.begin();
  // The first component of an absolute path is the root, so the step leads to the folder below it:
  // /Volumes/x is refused, /opt/Volumes/x is not.
  if (executable.has_root_directory() && it != executable.end() && ++it != executable.end() &&
      *it == "Volumes") {
    return unexpected(std::string(kTranslocatedText));
  }
  for (const auto& component : executable.relative_path()) {
    if (component == "AppTranslocation") return unexpected(std::string(kTranslocatedText));
  }
  return {};
}

std::string autostart_entry(const std::filesystem::path& executable) {
  std::string entry;
  entry += "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + std::string(kProductName) + "\n";
  // Lossy conversion keeps the entry valid UTF-8, which agent_program_exists demands, and the
  // quoting is the one exec_program undoes.
  entry += "Exec=" + exec_value_for(core::utf8_lossy(executable.string())) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  entry += "# 登录时启动一次。刻意不设 X-GNOME-AutoRestart——\n";
  entry += "#   用户主动退出客户端之后，系统不该把它拉回来。\n";
  return entry;
}

// An entry whose program has been moved or deleted counts as off, as does one that cannot be read
// or parsed.
bool agent_program_exists(const std::filesystem::path& home) {
  const auto text = read_whole_file(agent_plist_path(home));
  if (!text || !core::is_valid_utf8(*text)) return false;
  const auto exec = exec_line_value(*text);
  if (!exec) return false;
  const auto program = exec_program(*exec);
  if (!program || program->empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(*program), ec);
}

Result<bool, std::string> set_autostart(bool enabled, const AutostartSystem& system) {
  auto home = home_dir(system);
  if (!home) return unexpected(home.error());
  auto executable = system.executable();
  if (!executable) return unexpected("读不到程序路径：" + executable.error());
  // Only enabling is refused for such a path; an existing entry can still be removed from there.
  if (enabled) {
    if (auto allowed = check_not_translocated(*executable); !allowed) return unexpected(allowed.error());
  }
  const auto path = agent_plist_path(*home);
  if (enabled) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return unexpected(write_failure(ec.message()));
    if (auto written = write_whole_file(path, autostart_entry(*executable)); !written) {
      return unexpected(written.error());
    }
  } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return unexpected(write_failure(std::strerror(errno)));
  }
  return agent_program_exists(*home);
}

Result<bool, std::string> autostart_status(const AutostartSystem& system) {
  auto home = home_dir(system);
  if (!home) return unexpected(home.error());
  return agent_program_exists(*home);
}

}  // namespace kivo::desktop
