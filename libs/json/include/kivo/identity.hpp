#pragma once
// The application's name, version and identifier, defined once for every layer: the
// application context is built from them, and the HTTP user agent, the keyring service, the
// configuration folder, the export file's version and the autostart entry all take them from
// here, so they change together.

#include <string_view>

#define KIVO_IDENTITY_VERSION "0.1.21"

namespace kivo {

inline constexpr std::string_view kProductName = "kivo";
inline constexpr std::string_view kVersion = KIVO_IDENTITY_VERSION;
inline constexpr std::string_view kIdentifier = "app.kivo.desktop";
inline constexpr std::string_view kUserAgent = "kivo/" KIVO_IDENTITY_VERSION;

}  // namespace kivo

#undef KIVO_IDENTITY_VERSION
