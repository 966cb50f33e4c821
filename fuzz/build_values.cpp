// The build's generated values that the application context refers to; the updater's readers
// never use them, so the fuzz configuration supplies empty ones instead of the page build.

#include "kivo/desktop/config/acl.hpp"
#include "kivo/desktop/config/app_context.hpp"

namespace kivo::desktop {

std::string_view update_endpoint() { return "https://updates.kivo.invalid/manifest.json"; }
std::string_view update_public_key() { return {}; }
AccessAuthority builtin_access_authority() { return {}; }
RgbaImage default_window_icon() { return {}; }

}  // namespace kivo::desktop
