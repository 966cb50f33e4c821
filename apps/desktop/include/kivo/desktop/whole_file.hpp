#pragma once
// Reading a whole file into memory.

#include <filesystem>
#include <string>
#include <system_error>

#include "kivo/result.hpp"

namespace kivo::desktop {

// The bytes of a regular file, or the system's error (not found, unreadable...); a folder,
// FIFO or device is refused with invalid_argument.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace kivo::desktop
