#pragma once
// Finds the inline script elements of an HTML page, whose hashes the page
// policy must list for them to run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

// The text of every script element without a src attribute, in page order;
// nullopt when a script element is not closed.
std::optional<std::vector<std::string>> inline_scripts(std::string_view html);

}  // namespace kivo::desktop
