// Base URL of a provider, the per-application target language and the blacklist test.

#include "kivo/desktop/settings/rules.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/text.hpp"

namespace kivo::desktop {

// The provider's own entry wins unless it is blank after trimming. An empty optional is a success
// and says that no URL is configured; for a custom endpoint or Azure the lack of one is an error.
// custom_base_url is not consulted for other policies.
kivo::Result<std::optional<std::string>, core::CoreError> base_url_for(
    const Settings& settings, const core::BuiltinProvider& provider) {
  const auto entry = settings.provider_base_urls.find(std::string(provider.id));
  if (entry != settings.provider_base_urls.end()) {
    const std::string_view url = core::trim(entry->second);
    if (!url.empty()) return std::optional<std::string>(std::string(url));
  }
  switch (provider.key_policy) {
    case core::KeyPolicy::CustomEndpoint: {
      const std::string_view url = core::trim(settings.custom_base_url);
      if (url.empty()) return kivo::unexpected(core::CoreError::missing_base_url());
      return std::optional<std::string>(std::string(url));
    }
    case core::KeyPolicy::Azure:
      return kivo::unexpected(core::CoreError::missing_azure_endpoint());
    default:
      return std::optional<std::string>();
  }
}

// Returns true when the map changed, so setting the same language again can be told apart from a
// real change.
bool remember_app_target_lang(Settings& settings, std::string_view app, std::string_view lang) {
  auto [it, inserted] = settings.app_target_langs.try_emplace(std::string(app), lang);
  if (inserted) return true;
  if (it->second == lang) return false;
  it->second = std::string(lang);
  return true;
}

bool app_name_matches(std::span<const std::string> list, std::string_view app) {
  const std::string name = core::to_lower(core::trim(app));
  if (name.empty()) return false;
  for (const std::string& entry : list) {
    const std::string e = core::to_lower(core::trim(entry));
    // A blank entry (possible in a hand-edited file) would be contained in every name.
    if (e.empty()) continue;
    // Containment counts in both directions: the entry "keychain" matches the application "My
    // Keychain", and an application named "key" matches that entry too.
    if (e.find(name) != std::string::npos || name.find(e) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kivo::desktop
