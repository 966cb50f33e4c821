#pragma once

#include <string_view>

namespace kivo::desktop {

// Removes leading and trailing Unicode white space (the White_Space property) from UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kivo::desktop
