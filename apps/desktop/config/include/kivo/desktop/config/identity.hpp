#pragma once
// The application's version and identifier. Everything that spells them (the
// version command, the HTTP user agent, the configuration folder, the keyring
// service, the autostart entry) must use these so they change together.

#include <string_view>

namespace kivo::desktop {

inline constexpr std::string_view kProductName = "kivo";
inline constexpr std::string_view kVersion = "0.1.21";
inline constexpr std::string_view kIdentifier = "app.kivo.desktop";
inline constexpr std::string_view kUserAgent = "kivo/0.1.21";

}  // namespace kivo::desktop
