#pragma once
// Terminal emulators, known by their window class: a copy chord must never
// reach them, since Ctrl+C interrupts the program running inside.

#include <string_view>

namespace kivo::platform {

// Compared without regard to ASCII case.
bool is_terminal_class(std::string_view window_class);

}  // namespace kivo::platform
