#pragma once
// UTF-8 checks shared by the reader (strict) and the writer (lossy).

#include <cstddef>
#include <string_view>

namespace kivo::json::detail {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
// With `maximal_subpart`, for an ill-formed start it instead gives the length of the longest
// prefix that could have begun a valid sequence (at least 1), the unit that one U+FFFD replaces.
std::size_t utf8_sequence(std::string_view s, bool* ill_formed, bool maximal_subpart = false);

bool valid_utf8(std::string_view s);

}  // namespace kivo::json::detail
