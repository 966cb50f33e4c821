#pragma once
// API keys in the desktop's Secret Service (gnome-keyring, KWallet...) through
// libsecret: one item per provider in the default collection, attributes
// service = "app.kivo.desktop" and account = the provider id. There is no
// plain-text fallback: without a Secret Service every operation fails with
// CredentialStoreUnavailable. Nothing is cached.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/platform/error.hpp"
#include "kivo/platform/secrets.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// The Secret Service of the user's session. Stateless; safe from any thread.
SecretStore& secret_service_store();

// The operations on the Secret Service of the session.
Result<std::unique_ptr<SecretEntry>, PlatformError> keychain_entry(std::string_view provider_id);
Result<std::optional<std::string>, PlatformError> read_api_key(std::string_view provider_id);
Result<void, PlatformError> store_api_key(std::string_view provider_id, std::string_view key);
Result<void, PlatformError> remove_api_key(std::string_view provider_id);

}  // namespace kivo::platform
