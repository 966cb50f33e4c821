#pragma once
// A page's command message, read before anything else touches it: its size,
// its nesting and its shape {cmd, args} are checked first, so no page can
// make the native side recurse or copy without bound.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/result.hpp"

namespace kivo::desktop {

// Larger messages are refused unread. Every command's arguments fit easily.
inline constexpr std::size_t kPageMessageMaxBytes = std::size_t{16} * 1024 * 1024;

struct PageMessage {
  std::string command;
  nlohmann::json args;  // always an object ({} when the page sent none)
};

// The message, or the text the page's invoke rejects with. Nesting is held to
// the JSON reader's limit (128 levels).
kivo::Result<PageMessage, std::string> read_page_message(std::string_view text);

}  // namespace kivo::desktop
