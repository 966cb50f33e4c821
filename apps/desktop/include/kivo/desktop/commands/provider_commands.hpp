#pragma once
// The commands of the settings page and the welcome guide about providers: their keys in the
// keyring, which providers exist and which are ready, the styles, and a provider's model list.
// Replies are compact JSON; failures are the texts the page shows. No key is ever part of a
// reply or a message.

#include <chrono>
#include <string_view>

#include "kivo/core/transport.hpp"
#include "kivo/desktop/settings/apply.hpp"
#include "kivo/desktop/settings/write.hpp"
#include "kivo/platform/secrets.hpp"

namespace kivo::desktop {

inline constexpr std::chrono::seconds kListModelsTimeout{15};

Reply save_api_key(platform::SecretStore& secrets, std::string_view provider_id,
                   std::string_view api_key);
Reply delete_api_key(platform::SecretStore& secrets, std::string_view provider_id);
Reply key_status(platform::SecretStore& secrets, std::string_view provider_id);
Reply provider_catalog();
// The local providers and those with a non-blank stored key, in catalogue order; a keyring
// failure counts as no key.
Reply configured_providers(platform::SecretStore& secrets);
Reply style_catalog(SettingsState& settings);
// Blocks on the network for up to `timeout`: run it off the main thread.
Reply list_models(SettingsState& settings, platform::SecretStore& secrets,
                  const core::HttpClient& client, std::string_view provider_id,
                  std::chrono::nanoseconds timeout = kListModelsTimeout);

}  // namespace kivo::desktop
