#pragma once
// Launch at login: an XDG autostart entry that starts this executable once
// when the user's session starts. The file on disk is the only state: the
// settings' launchAtLogin is neither read nor written here, and nothing runs
// in the background. A written entry takes effect at the next login;
// removing it does not stop a running program.
//
// The two page commands are set_autostart (argument "enabled", a boolean)
// and autostart_status (no arguments); each replies with the resulting state
// as a JSON boolean, or its error text.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/executable_path.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// Where the autostart functions look. Production reads the process
// environment and /proc; tests give their own.
struct AutostartSystem {
  std::function<const char*(const char*)> getenv = [](const char* name) { return std::getenv(name); };
  std::function<Result<std::filesystem::path, std::string>()> executable = current_executable_path;
};

// The file name of the entry: the application's identifier and ".desktop".
inline constexpr std::string_view kAutostartFileName = "app.kivo.desktop.desktop";

// Answered when enabling from a path that is refused (see check_not_translocated).
inline constexpr std::string_view kTranslocatedText =
    "kivo 正从临时位置运行（磁盘映像或系统隔离目录）。请先把它拖进「应用程序」文件夹、从那里打开，再开启开机启动";

// The user's configuration home, which holds the "autostart" folder:
// $XDG_CONFIG_HOME when it is an absolute folder, else $HOME/.config when
// HOME is one; otherwise "读不到 HOME". A value that is not UTF-8 counts as missing.
Result<std::filesystem::path, std::string> home_dir(const AutostartSystem& system = {});

// home/autostart/app.kivo.desktop.desktop
std::filesystem::path agent_plist_path(const std::filesystem::path& home);

// Refuses (with kTranslocatedText) a path under "/Volumes" or with a
// component "AppTranslocation", comparing whole components; no ordinary
// Linux path is refused.
Result<void, std::string> check_not_translocated(const std::filesystem::path& executable);

// True when the entry exists and the program its Exec line names exists
// (following symbolic links). An unreadable entry, one that is not UTF-8 or
// has no Exec line gives false. The program is not compared with this one:
// an entry written by another copy counts too.
bool agent_program_exists(const std::filesystem::path& home);

// Writes (enabled) or removes the entry and answers the state read back.
// Errors: "读不到 HOME", "读不到程序路径：{}", kTranslocatedText, "写入失败：{}".
Result<bool, std::string> set_autostart(bool enabled, const AutostartSystem& system = {});

// The state, or "读不到 HOME".
Result<bool, std::string> autostart_status(const AutostartSystem& system = {});

// The whole entry for `executable`.
std::string autostart_entry(const std::filesystem::path& executable);

// An Exec value that runs exactly `program`: quoted and escaped for the
// Exec rules (", `, $ and \ escaped inside double quotes, % doubled) and
// then for the string value rules (\ doubled, line breaks and tabs escaped).
std::string exec_value_for(std::string_view program);

// The program an Exec value runs (its first argument), undoing exactly the
// escaping of exec_value_for; none for a value without any argument.
std::optional<std::string> exec_program(std::string_view exec_value);

}  // namespace kivo::desktop
