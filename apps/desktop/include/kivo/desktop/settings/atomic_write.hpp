#pragma once
// Writing a stored file so that a crash or a failure never leaves it half written: the bytes go
// to "<path>.tmp" first, are flushed to the disk and then renamed over the file in one step.
//
// The configuration folder may hold a proxy password and the user's history, so folders are
// created with mode 0700 and files with mode 0600.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "kivo/result.hpp"

namespace kivo::desktop {

using IoResult = kivo::Result<void, std::error_code>;

// The steps of a write, for tests that make one of them fail.
enum class WriteStep { CreateFolders, CreateTemporary, Write, Flush, Rename };

// Called before each step; a non-zero errno value makes that step fail with it instead of
// running. Production code passes nothing.
using WriteFault = std::function<int(WriteStep)>;

// Creates the missing folders above `path`, writes `bytes` unchanged to "<path>.tmp", flushes it
// (file and folder), and renames it over `path`. On failure the error of the failed step comes
// back, the temporary file is gone and `path` holds what it held before (or still nothing).
IoResult write_atomically(const std::filesystem::path& path, std::string_view bytes,
                          const WriteFault& fault = {});

// Creates `folder` and the missing folders above it, each with mode 0700; folders that exist
// are left as they are.
std::error_code create_private_folders(const std::filesystem::path& folder);

// The text of a file error for the user: the system's description and "(os error N)".
std::string io_error_text(const std::error_code& error);

// Moves a damaged file aside to "<path>.corrupt-<Unix milliseconds>" (0 before 1970). Never
// fails visibly: when the rename does not work, the file stays where it is.
void quarantine_corrupt_file(const std::filesystem::path& path);
void quarantine_corrupt_file(const std::filesystem::path& path,
                             std::chrono::system_clock::time_point now);

// The name quarantine_corrupt_file gives `path` at `now`.
std::filesystem::path quarantine_path(const std::filesystem::path& path,
                                      std::chrono::system_clock::time_point now);

}  // namespace kivo::desktop
