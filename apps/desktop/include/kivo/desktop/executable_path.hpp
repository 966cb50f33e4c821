#pragma once
// Where the running program's executable lies.

#include <filesystem>
#include <string>
#include <string_view>

#include "kivo/result.hpp"

namespace kivo::desktop {

// The running executable (/proc/self/exe). After an update has replaced the
// file, the kernel reports the old one with " (deleted)" appended; that mark
// is dropped, so the path names the installed file. The error is the
// system's text.
Result<std::filesystem::path, std::string> current_executable_path();

// The path a /proc/<pid>/exe link reads as, without the mark of a replaced file.
std::filesystem::path without_deleted_mark(std::string_view link_text);

}  // namespace kivo::desktop
