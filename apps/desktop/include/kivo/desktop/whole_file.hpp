#pragma once
// Reading a whole file into memory.

#include <filesystem>
#include <string>
#include <system_error>

#include "kivo/result.hpp"

namespace kivo::desktop {

// The file's bytes, or the system's error (not found, a folder, unreadable...).
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace kivo::desktop
